// mro: the C3 method-resolution order and the native subs of package mro.
//
// Booting registers "c3" with the interpreter's registry of linearisation
// algorithms; a class switched to it (mro::set_mro, use mro 'c3') then gets
// its methods in C3 order.  _nextcan is the core of next::method, next::can
// and maybe::next::method: the method after the running one in the object's
// C3 order, cached per class.
#include <cstring>
#include <vector>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "mro";
constexpr char MODULE_VERSION[] = "1.02";
constexpr char PACKAGE[] = "mro";

// Declared ahead because the record below needs its address, while the function itself uses the
// record as its cache key.
AV* S_mro_get_linear_isa_c3(HV* stash, U32 level);

// One static object: its address is what boot registers and also the key under which each class's
// C3 order is cached.
const MRO_ALG c3_alg = {S_mro_get_linear_isa_c3, "c3", 2, 0, 0};

// The class's own @ISA, or null when it has none or an empty one.
AV* own_isa(HV* stash) {
    SV** gvp = hv_fetch(stash, "ISA", 3, false);
    // A package entry need not be a full glob, so this is checked before the array slot is read.
    if (!gvp || !isGV_with_GP(*gvp) || !GvGP(*gvp)) return nullptr;
    AV* isa = GvAV(*gvp);
    // The fill is the highest index, -1 for an empty array, so an @ISA emptied by script counts as
    // having no parents.
    return isa && AvFILLp(isa) >= 0 ? isa : nullptr;
}

SV* isa_element(AV* isa, SSize_t i) {
    // An array slot that was never filled is null; undef takes its place so that callers can copy
    // or look up the name unchecked.
    SV* name = AvARRAY(isa)[i];
    return name ? name : &ZN_sv_undef;
}

// The names of @ISA as the last merge sequence; a hole is an empty name.
AV* isa_names(AV* isa) {
    // The names are copied, so the merge works on a list separate from @ISA. The caller owns the
    // new array.
    AV* names = Zarn_newAV();
    for (SSize_t i = 0; i <= AvFILLp(isa); ++i) Zarn_av_push(names, Zarn_newSVsv(isa_element(isa, i)));
    return names;
}

// The tails count of a class name: the slot of its entry, made on demand.
SV* tails_slot(HV* tails, SV* name) {
    SV** svp = static_cast<SV**>(Zarn_hv_common(tails, name, nullptr, 0, 0, ACT_LVALUE | ACT_RETURN_SLOT, nullptr, 0));
    return *svp;
}

IV tails_count(HV* tails, SV* name) {
    // Unlike tails_slot this lookup makes no entry; a name that was never in a tail counts as 0.
    SV** svp = static_cast<SV**>(Zarn_hv_common(tails, name, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
    return svp && *svp && SvOK(*svp) ? SvIV(*svp) : 0;
}

void add_to_tails(HV* tails, SV* name, IV delta) {
    SV* slot = tails_slot(tails, name);
    // A slot just made is undefined and counts as 0 before the delta is added.
    Zarn_sv_setiv(slot, (SvOK(slot) ? SvIV(slot) : 0) + delta);
}

[[noreturn]] void inconsistent_hierarchy(const char* classname, AV* result, SV* last_candidate) {
    // The message is a mortal because the croak never returns here to release it. The result
    // printed starts with the class itself, followed by the names merged before the deadlock.
    SV* msg = Zarn_sv_2mortal(Zarn_newSVpvf(
        "Inconsistent hierarchy during C3 merge of class '%s':\n\tcurrent merge results [\n", classname));
    for (SSize_t i = 0; i <= AvFILLp(result); ++i) Zarn_sv_catpvf(msg, "\t\t%-p,\n", AvARRAY(result)[i]);
    Zarn_sv_catpvf(msg, "\t]\n\tmerging failed on '%-p'", last_candidate);
    Zarn_croak("%s", SvPVX(msg));
}

// Merges the sequences (each parent's linearisation, then @ISA) into the
// result after the class's own name.
void c3_merge(const char* classname, AV* seqs, AV* result) {
    // Tails count how often a name stands behind the current head of a sequence; a head with count
    // 0 may come next. With C inheriting from A and B, and both from X, the sequences are [A X],
    // [B X], [A B], so X starts at 2 and B at 1. A wins, lowering X and B by one each; X is still
    // blocked, so B wins; then X is free. The result is C, A, B, X.
    const SSize_t nseqs = AvFILLp(seqs) + 1;
    std::vector<bool> used_up(static_cast<size_t>(nseqs), false);
    // Progress is kept as an index per sequence instead of shifting names off, because a sequence
    // may be a parent's cached order, which must stay intact.
    std::vector<U32> heads(static_cast<size_t>(nseqs), 0);
    HV* tails = Zarn_sv_2mortal(Zarn_newHV());
    for (SSize_t s = 0; s < nseqs; ++s) {
        AV* seq = AvARRAY(seqs)[s];
        // Starts at 1 since the name at index 0 is the head, not part of the tail.
        for (SSize_t i = 1; i <= AvFILLp(seq); ++i) add_to_tails(tails, AvARRAY(seq)[i], 1);
        // An empty sequence has no head to read, so it must be retired before the rounds begin.
        if (AvFILLp(seq) < 0) used_up[s] = true;
    }
    for (;;) {
        SV* candidate = nullptr;
        SV* winner = nullptr;
        for (SSize_t s = 0; s < nseqs; ++s) {
            if (used_up[s]) continue;
            AV* seq = AvARRAY(seqs)[s];
            SV* head = AvARRAY(seq)[heads[s]];
            // Once a winner is found, the rest of the pass only advances sequences that have it as
            // head. The earlier ones need no second look: their heads were blocked by a count
            // above 0, so none of them is the winner.
            if (!winner) {
                candidate = head;
                if (tails_count(tails, candidate) > 0) continue;
                // The result owns this copy, which keeps the pointer valid for the comparisons in
                // the rest of the pass.
                winner = Zarn_newSVsv(candidate);
                Zarn_av_push(result, winner);
            }
            if (Zarn_sv_cmp(head, winner) == 0) {
                // The name that becomes the new head leaves the tail, so its count drops by one. A
                // sequence at its end has nothing to uncount and is retired.
                if (++heads[s] > static_cast<U32>(AvFILLp(seq)))
                    used_up[s] = true;
                else
                    add_to_tails(tails, AvARRAY(seq)[heads[s]], -1);
            }
        }
        // No candidate means that every sequence is used up and the merge is complete. A candidate
        // without a winner means that all remaining heads block each other.
        if (!candidate) return;
        if (!winner) inconsistent_hierarchy(classname, result, candidate);
    }
}

AV* S_mro_get_linear_isa_c3(HV* stash, U32 level) {
    HEK* stashhek = gv_stash_hek(stash);
    if (!stashhek) Zarn_croak("Can't linearize anonymous symbol table");
    // The level grows by one per parent step. A class that inherits from itself would recurse
    // forever, as its order is cached only after its parents are done; this limit ends it.
    if (level > MRO_MAX_LEVEL) Zarn_croak("Recursive inheritance detected in package '%s'", HEK_KEY(stashhek));

    MRO_META* meta = gv_mro_meta(stash);
    // The cached array is returned without an added count, so callers borrow it and must not
    // release it.
    if (AV* cached = MRO_GET_PRIVATE_DATA(meta, &c3_alg)) return cached;

    // A mortal, so that a croak in a parent's linearisation or in the merge does not leak the
    // partial list.
    AV* result = Zarn_sv_2mortal(Zarn_newAV());
    Zarn_av_push(result, Zarn_newSVhek(stashhek));
    if (AV* isa = own_isa(stash)) {
        AV* seqs = Zarn_sv_2mortal(Zarn_newAV());
        for (SSize_t i = 0; i <= AvFILLp(isa); ++i) {
            SV* parent = isa_element(isa, i);
            HV* parent_stash = Zarn_gv_stashsv(parent, 0);
            // A parent whose package does not exist still keeps its place in the order, as a
            // sequence of one name.
            if (!parent_stash) {
                AV* alone = Zarn_newAV();
                Zarn_av_push(alone, Zarn_newSVsv(parent));
                Zarn_av_push(seqs, alone);
                continue;
            }
            AV* parent_linear = S_mro_get_linear_isa_c3(parent_stash, level + 1);
            // With a single parent there is nothing to merge: the order is the class followed by
            // the parent's order. If A inherits only from B, whose order is B, X, the result is A,
            // B, X. Clearing seqs skips the merge below.
            if (AvFILLp(isa) == 0) {
                for (SSize_t j = 0; j <= AvFILLp(parent_linear); ++j)
                    Zarn_av_push(result, Zarn_newSVsv(AvARRAY(parent_linear)[j]));
                seqs = nullptr;
                break;
            }
            // The parent's cached array is shared, not copied; the added count belongs to seqs.
            Zarn_av_push(seqs, SvREFCNT_inc(parent_linear));
        }
        if (seqs) {
            // The class's own @ISA takes part as the last sequence, so that the parents keep the
            // order in which they are listed.
            Zarn_av_push(seqs, isa_names(isa));
            c3_merge(HEK_KEY(stashhek), seqs, result);
        }
    }
    // Script code can get a reference to this very array through mro::get_linear_isa, so it is
    // locked against changes that would corrupt the cache.
    SvFLAG_on(result, SVf_READONLY);
    // The cache gets its own count, since the mortal one goes away.
    return Zarn_mro_set_private_data(meta, &c3_alg, SvREFCNT_inc(result));
}

// ---------------------------------------------------------------- package mro
SV* new_ref(SV* thing) { return Zarn_sv_2mortal(Zarn_newRV(thing)); }

void XS_mro_get_linear_isa(CV*) {
    const XsArgs args = xs_begin();
    SV* classname = args[0];
    HV* stash = Zarn_gv_stashsv(classname, 0);
    // An unknown class is its own whole order. This returns before the type argument is looked at,
    // so an invalid type goes unreported here.
    if (!stash) {
        AV* alone = Zarn_newAV();
        Zarn_av_push(alone, Zarn_newSVsv(classname));
        return xs_return_one(args, Zarn_sv_2mortal(Zarn_newRV_noinc(alone)));
    }
    if (args.items == 1) return xs_return_one(args, new_ref(Zarn_mro_get_linear_isa(stash)));
    const MRO_ALG* alg = Zarn_mro_get_from_name(args[1]);
    if (!alg) Zarn_croak("Invalid mro name: '%-p'", args[1]);
    // The named algorithm is run directly, starting at level 0, without making it the class's
    // current one.
    xs_return_one(args, new_ref(alg->linearise(stash, 0)));
}

void XS_mro_set_mro(CV*) {
    const XsArgs args = xs_begin();
    // The package is created when absent, so the order can be chosen before the class has any
    // content.
    HV* stash = Zarn_gv_stashsv(args[0], GV_ADD);
    if (!stash) Zarn_croak("Cannot create class: '%-p'!", args[0]);
    Zarn_mro_set_mro(gv_mro_meta(stash), args[1]);
    xs_return_empty(args);
}

void XS_mro_get_mro(CV*) {
    const XsArgs args = xs_begin();
    HV* stash = Zarn_gv_stashsv(args[0], 0);
    SV* name;
    if (stash) {
        const MRO_ALG* alg = gv_mro_meta(stash)->current_alg;
        name = Zarn_sv_2mortal(Zarn_newSVpvn(alg->alg_name, alg->name_len));
        if (alg->name_flags & KEY_UTF8) SvUTF8_on(name);
    } else {
        // Asking about a missing package does not create it; the answer is then "dfs".
        name = Zarn_sv_2mortal(Zarn_newSVpvn("dfs", 3));
    }
    xs_return_one(args, name);
}

// The reverse-inheritance set of a class (the classes inheriting from it).
HV* isarev_set(SV* classname) {
    if (!ZN_isarev) return nullptr;
    SV** svp = static_cast<SV**>(Zarn_hv_common(ZN_isarev, classname, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
    // The set is borrowed from the registry; callers only read it.
    return svp && *svp && SvTYPE(*svp) == SVt_PVHV ? *svp : nullptr;
}

void XS_mro_get_isarev(CV*) {
    const XsArgs args = xs_begin();
    AV* names = Zarn_newAV();
    // The array is wrapped in a mortal reference before it is filled, so it is released even if
    // copying a name dies. The names come in hash order.
    SV* result = Zarn_sv_2mortal(Zarn_newRV_noinc(names));
    if (HV* set = isarev_set(args[0])) {
        Zarn_hv_iterinit(set);
        while (HE* entry = hv_iternext(set)) Zarn_av_push(names, Zarn_newSVsv(Zarn_hv_iterkeysv(entry)));
    }
    xs_return_one(args, result);
}

void XS_mro_is_universal(CV*) {
    const XsArgs args = xs_begin();
    SV* classname = args[0];
    STRLEN len = 0;
    const char* name = SvPV(classname, len);
    // A class is universal when it is UNIVERSAL itself or when UNIVERSAL inherits from it, which
    // is why its reverse set is searched for that name.
    bool yes = len == 9 && std::memcmp(name, "UNIVERSAL", 9) == 0;
    if (!yes)
        if (HV* set = isarev_set(classname)) yes = hv_exists(set, "UNIVERSAL", 9);
    xs_return_one(args, yes ? &ZN_sv_yes : &ZN_sv_no);
}

void XS_mro_invalidate_all_method_caches(CV*) {
    const XsArgs args = xs_begin();
    // Only the global counter moves; no cache is visited here.
    ++ZN_sub_generation;
    xs_return_empty(args);
}

void XS_mro_get_pkg_gen(CV*) {
    const XsArgs args = xs_begin();
    HV* stash = Zarn_gv_stashsv(args[0], 0);
    // A missing package reports generation 0 and is not created.
    const UV gen = stash ? gv_mro_meta(stash)->method_gen : 0;
    xs_return_one(args, Zarn_sv_2mortal(Zarn_newSVuv(gen)));
}

// ---------------------------------------------------------------- _nextcan
// A walk over the context stacks, innermost first, segment by segment.
struct ContextWalk {
    StackInfo* si = ZN_curstackinfo;
    I32 ix = ZN_curstackinfo->context_ix;

    // The next sub-call context, or null when the walk has left every
    // segment but the main one.
    BlockContext* next_sub() {
        for (;;) {
            while (ix >= 0 && CxTYPE(&si->contexts[ix]) != CXt_SUB) --ix;
            // The index steps past the returned frame, so the next call resumes further out. This
            // is what lets two successive searches on one walk find two different subs.
            if (ix >= 0) return &si->contexts[ix--];
            // The main segment is the outermost one to search; from any other the walk goes on in
            // the segment that was active before it.
            if (si->kind == ZARNSI_MAIN || !si->prev) return nullptr;
            si = si->prev;
            ix = si->context_ix;
        }
    }
};

struct EnclosingMethod {
    SV* fullname;        // Pkg::method
    STRLEN method_at;    // offset of the method name in it
};

// The next named sub outward: debugger frames, subs without a glob and
// anonymous subs are passed over.
EnclosingMethod enclosing_method(ContextWalk& walk) {
    for (;;) {
        BlockContext* cx = walk.next_sub();
        if (!cx) Zarn_croak("next::method/next::can/maybe::next::method must be used in method context");
        CV* sub = cx->cx_u.blk.u.sub.called_cv;
        if (!sub) continue;
        if (ZN_DBsub && GvGP(ZN_DBsub) && GvCV(ZN_DBsub) == sub) continue;
        GV* gv = CvGV(sub);
        if (!gv || !isGV_with_GP(gv)) continue;
        SV* fullname = Zarn_sv_newmortal();
        // The last argument keeps the "main::" prefix, so that subs of the main package also have
        // a colon to split at.
        Zarn_gv_efullname4(fullname, gv, nullptr, true);
        STRLEN len = 0;
        const char* name = SvPOK(fullname) ? SvPVX(fullname) : nullptr;
        if (name) len = SvCUR(fullname);
        const char* colon = name ? static_cast<const char*>(memrchr(name, ':', len)) : nullptr;
        if (!colon) Zarn_croak("next::method/next::can/maybe::next::method cannot find enclosing method");
        // For "Foo::bar" the last colon is at index 4, so the method name starts at 5.
        const STRLEN method_at = static_cast<STRLEN>(colon - name) + 1;
        // Passing over closures lets next::method work inside an anonymous sub called by the
        // method.
        if (len - method_at == 8 && std::memcmp(name + method_at, "__ANON__", 8) == 0) continue;
        return {fullname, method_at};
    }
}

// The method after `enclosing_class` in the C3 order of `stash`, or null.
CV* find_next_method(HV* stash, SV* enclosing_class, const char* method, STRLEN method_len) {
    // The C3 order is used here whatever algorithm the class itself is set to.
    AV* linear = S_mro_get_linear_isa_c3(stash, 0);
    const char* classname = HvNAME_get(stash);
    SSize_t i = 0;
    const SSize_t last = AvFILLp(linear);
    while (i <= last && !Zarn_sv_eq(AvARRAY(linear)[i], enclosing_class)) ++i;
    // Steps past the enclosing class. If that class was not in the list, the index is already
    // beyond the end and the loop does not run, giving null.
    for (++i; i <= last; ++i) {
        SV* candidate_class = AvARRAY(linear)[i];
        HV* curstash = Zarn_gv_stashsv(candidate_class, 0);
        if (!curstash) {
            if (Zarn_ckwarn(WARN_SYNTAX))
                Zarn_warn("Can't locate package %-p for @%s::ISA", candidate_class, classname);
            continue;
        }
        // Looks only in this package's own table; inheritance is already covered by walking the
        // order.
        SV** gvp = hv_fetch(curstash, method, static_cast<I32>(method_len), false);
        if (!gvp || !*gvp) continue;
        GV* gv = *gvp;
        // An entry can be a short form instead of a real glob, and must be turned into one before
        // its code slot is read.
        if (SvTYPE(gv) != SVt_PVGV) Zarn_gv_init(gv, curstash, method, method_len, 0);
        // A nonzero generation marks a cached inherited method, not one defined in this package,
        // so it is passed over.
        if (isGV_with_GP(gv) && GvCV(gv) && !GvCVGEN(gv)) return GvCV(gv);
    }
    return nullptr;
}

void XS_mro__nextcan(CV* cv) {
    (void)cv;
    const XsArgs args = xs_begin();
    // This sub's table row has no argument bounds, so the count is checked here.
    SV* self = args.items > 0 ? args[0] : &ZN_sv_undef;
    // A missing throw flag counts as 0.
    const bool throw_nomethod = args.items > 1 && SvIV(args[1]) != 0;
    HV* selfstash = Zarn_sv_isobject(self) ? SvSTASH(SvRV(self)) : Zarn_gv_stashsv(self, GV_ADD);
    if (!selfstash || !HvNAME_get(selfstash)) Zarn_croak("Can't use anonymous symbol table for method lookup");

    ContextWalk walk;
    // The order matters: the first named sub outward is the wrapper, and only the second is the
    // method whose successor is wanted.
    enclosing_method(walk);  // the wrapper that called us
    const EnclosingMethod found = enclosing_method(walk);
    SV* fullname = found.fullname;
    const char* method = SvPVX(fullname) + found.method_at;
    const STRLEN method_len = SvCUR(fullname) - found.method_at;

    MRO_META* meta = gv_mro_meta(selfstash);
    CV* next = nullptr;
    bool cached = false;
    if (meta->next_cache) {
        SV** svp = static_cast<SV**>(Zarn_hv_common(meta->next_cache, fullname, nullptr, 0, 0, ACT_RETURN_SLOT, nullptr, 0));
        if (svp && *svp) {
            // A stored undef records that no next method exists, so a failed search is also not
            // repeated.
            cached = true;
            if (*svp != &ZN_sv_undef && SvTYPE(*svp) == SVt_PVCV) next = *svp;
        }
    } else {
        meta->next_cache = Zarn_newHV();
    }
    if (!cached) {
        // Drops the method name and the two colons: for "Foo::bar", 5 - 2 leaves the 3 characters
        // of "Foo".
        SV* enclosing_class = Zarn_sv_2mortal(Zarn_newSVpvn(SvPVX(fullname), found.method_at - 2));
        // The copied bytes lose the encoding flag, which the comparison with class names needs.
        if (SvUTF8(fullname)) SvUTF8_on(enclosing_class);
        next = find_next_method(selfstash, enclosing_class, method, method_len);
        // The key is the full name of the running method, in the cache of the object's class. A
        // found method is stored with its own count; the shared undef needs none.
        Zarn_hv_common(meta->next_cache, fullname, nullptr, 0, 0, ACT_STORE,
                       next ? SvREFCNT_inc(next) : &ZN_sv_undef, 0);
    }
    if (next) return xs_return_one(args, new_ref(next));
    if (throw_nomethod)
        Zarn_croak("No next::method '%.*s' found for %s", static_cast<int>(method_len), method, HvNAME_get(selfstash));
    // Without the throw flag, a missing next method gives an empty list.
    xs_return_empty(args);
}

constexpr XsSub SUBS[] = {
    {"mro::get_linear_isa", XS_mro_get_linear_isa, "$;$", {1, 2, "classname [, type ]"}},
    {"mro::set_mro", XS_mro_set_mro, "$$", {2, 2, "classname, type"}},
    {"mro::get_mro", XS_mro_get_mro, "$", {1, 1, "classname"}},
    {"mro::get_isarev", XS_mro_get_isarev, "$", {1, 1, "classname"}},
    {"mro::is_universal", XS_mro_is_universal, "$", {1, 1, "classname"}},
    {"mro::invalidate_all_method_caches", XS_mro_invalidate_all_method_caches, "", {0, 0, ""}},
    {"mro::get_pkg_gen", XS_mro_get_pkg_gen, "$", {1, 1, "classname"}},
    {"mro::_nextcan", XS_mro__nextcan},
};

}  // namespace

extern "C" void boot_mro(CV* cv) {
    (void)cv;
    const XsArgs args = xs_boot_begin(PACKAGE, MODULE_VERSION);
    xs_install<SUBS>(MODULE_FILE);
    // From here on "c3" can be found by name, as the type argument of mro::get_linear_isa
    // requires.
    Zarn_mro_register(&c3_alg);
    xs_boot_end(args);
}
