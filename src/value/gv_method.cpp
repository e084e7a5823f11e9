// Method lookup: the per-class method cache kept in the globs of the
// starting class, tagged with the class generation; qualified and SUPER
// method names; the AUTOLOAD fallback.
#include <cstring>

#include "value/av.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/gv_method_site.h"
#include "value/hv.h"
#include "interp/interp.h"
#include "value/mg.h"
#include "value/mro.h"
#include "compile/op.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"

// The sub has been compiled.
namespace {

// A sub that was declared but has no body gives false. Native subs must pass this test as well,
// since Zarn_gv_autoload4 applies it before it asks CvISXSUB.
bool S_cv_compiled(CV* cv) { return CvROOT(cv) != nullptr; }

}  // namespace
#include "value/cv.h"
#include "value/mg.h"
#include "value/mro.h"
#include "value/overload.h"
#include "value/sv_conv.h"
#include "value/unicode.h"
#include "base/util.h"

namespace {

constexpr char SUPER_SUFFIX[] = "::SUPER";
// Length of SUPER_SUFFIX without its NUL: two colons and five letters. Keep the two constants in
// step.
constexpr STRLEN SUPER_SUFFIX_LEN = 7;

bool ends_with_super(const char* name, STRLEN len) {
    // The length test comes first, so the comparison cannot start before the name. In
    // "Foo::SUPER", 10 bytes long, it starts at offset 3.
    return len >= SUPER_SUFFIX_LEN && std::memcmp(name + len - SUPER_SUFFIX_LEN, SUPER_SUFFIX, SUPER_SUFFIX_LEN) == 0;
}

bool is_name(const char* name, STRLEN len, const char* lit, STRLEN litlen) {
    return len == litlen && std::memcmp(name, lit, len) == 0;
}

bool is_autoload_name(const char* name, STRLEN len) { return is_name(name, len, "AUTOLOAD", 8); }

// The slot accessors dereference the body unchecked, so an entry must pass this test before GvCV,
// GvSV or GvAV is used on it.
bool is_glob(const SV* sv) { return SvTYPE(sv) == SVt_PVGV && isGV_with_GP(sv) && sv->sv_u.gp; }

// The glob under a name in a stash, a placeholder there being made a glob.
GV* method_glob(HV* stash, const char* name, STRLEN len, bool create) {
    SV** gvp = hv_fetch(stash, name, static_cast<I32>(len), create);
    // Without create, a missing entry gives null. An existing placeholder is turned into a glob in
    // either case, so even a pure lookup can change the stash.
    if (!gvp || !*gvp || *gvp == &ZN_sv_undef) return nullptr;
    GV* gv = *gvp;
    if (SvTYPE(gv) != SVt_PVGV) Zarn_gv_init(gv, stash, name, len, true);
    return is_glob(gv) ? gv : nullptr;
}

// Stores a method found in an ancestor in the top entry, when that entry's
// body is not shared and the sub has a body.
void cache_method(GV* topgv, CV* cv, U32 generation) {
    // Aliased globs share one body, and a method cached there would show up under the other names
    // too, hence the count of 1. Stubs are not cached.
    if (!topgv || GvREFCNT(topgv) != 1 || !cv || !S_cv_compiled(cv)) return;
    CV* old = GvCV(topgv);
    GvCV(topgv) = static_cast<CV*>(SvREFCNT_inc(cv));
    // The nonzero generation is what tells a cached method from the glob's own sub. The new sub is
    // counted before the old one is released, as they may be the same.
    GvCVGEN(topgv) = generation;
    SvREFCNT_dec(old);
}

// The linearisation to search: a SUPER pseudo-package uses its base class's.
AV* search_order(HV* stash, const HEK* stashname) {
    const STRLEN len = static_cast<STRLEN>(HEK_LEN(stashname));
    if (ends_with_super(HEK_KEY(stashname), len)) {
        // "Foo::SUPER" searches Foo's linearisation. As the caller starts at element 1, Foo itself
        // is skipped, which is what a SUPER call needs. The add flag creates the base package if
        // it does not exist.
        HV* base = Zarn_gv_stashpvn(HEK_KEY(stashname), static_cast<U32>(len - SUPER_SUFFIX_LEN), GVFETCH_ADD);
        return Zarn_mro_get_linear_isa(base);
    }
    return Zarn_mro_get_linear_isa(stash);
}

const char* stash_name(HV* stash, STRLEN* len) {
    const HEK* hek = stash ? gv_stash_hek(stash) : nullptr;
    *len = hek ? static_cast<STRLEN>(HEK_LEN(hek)) : 0;
    return hek ? HEK_KEY(hek) : "";
}

}  // namespace

// ---------------------------------------------------------------- lookup
extern "C" GV* Zarn_gv_fetchmeth(HV* stash, const char* name, STRLEN len, I32 level) {
    // A level of 0 or more creates an entry in the starting class to hold the cached answer; a
    // negative level does not. Levels 0 and -1 also try UNIVERSAL after the ancestors. A null
    // stash searches UNIVERSAL itself and creates nothing there.
    bool create = level >= 0;
    if (!stash) {
        stash = Zarn_gv_stashpvn("UNIVERSAL", 9, 0);
        if (!stash) return nullptr;
        create = false;
    }
    const HEK* stashname = gv_stash_hek(stash);
    if (!stashname) Zarn_croak("Can't use anonymous symbol table for method lookup");
    const U32 generation = gv_class_generation(stash);

    GV* topgv = method_glob(stash, name, len, create);
    if (topgv) {
        if (CV* cv = GvCV(topgv)) {
            // A zero generation marks the class's own sub, and a matching one marks a cached
            // method that is still valid. Any other value is out of date, and the entry is emptied
            // before the new search.
            if (!GvCVGEN(topgv) || GvCVGEN(topgv) == generation) return topgv;
            GvCV(topgv) = nullptr;  // a stale cache entry
            GvCVGEN(topgv) = 0;
            SvREFCNT_dec(cv);
        } else if (GvCVGEN(topgv) == generation) {
            // No code under a current stamp records an earlier failed search, so the ancestors
            // need not be searched again.
            return nullptr;  // a valid negative entry
        }
    }

    // The linearisation may be replaced while we search it: hold it.
    AV* linear = Zarn_sv_2mortal(SvREFCNT_inc(search_order(stash, stashname)));
    // Element 0 is the class itself, whose own entry was examined above.
    for (SSize_t i = 1; i <= AvFILLp(linear); ++i) {
        SV* classname = AvARRAY(linear)[i];
        HV* cstash = Zarn_gv_stashsv(classname, 0);
        if (!cstash) {
            Zarn_ck_warner(WARN_SYNTAX, "Can't locate package %-p for @%s::ISA", classname, HEK_KEY(stashname));
            // A missing parent package gives a warning and the search goes on with the remaining
            // classes.
            continue;
        }
        GV* candidate = method_glob(cstash, name, len, false);
        if (!candidate) continue;
        CV* cv = GvCV(candidate);
        // An ancestor's cached methods are ignored, because their stamps belong to that ancestor's
        // generation. The class that really defines the sub has its own place in the search.
        if (cv && !GvCVGEN(candidate)) {
            // The first lookup returns the ancestor's glob, while later ones return the starting
            // class's entry with the cached sub. Code that needs the defining package must ask
            // CvGV, not the glob it was given.
            cache_method(topgv, cv, generation);
            return candidate;
        }
    }

    if (level == 0 || level == -1) {
        // The null stash selects UNIVERSAL, and level 1 keeps the inner call from coming back here
        // again.
        if (GV* candidate = Zarn_gv_fetchmeth(nullptr, name, len, 1)) {
            cache_method(topgv, GvCV(candidate), generation);
            return candidate;
        }
    }

    // Records the failure for the next lookup. The code slot is empty at this point, so the stamp
    // alone forms the negative entry; a shared body is left unmarked.
    if (topgv && GvREFCNT(topgv) == 1) GvCVGEN(topgv) = generation;
    return nullptr;
}

extern "C" GV* Zarn_gv_fetchmeth_autoload(HV* stash, const char* name, STRLEN len, I32 level) {
    // The glob returned may have no code: it then means that an AUTOLOAD could handle the name.
    // Callers must check GvCV before calling it.
    GV* gv = Zarn_gv_fetchmeth(stash, name, len, level);
    if (gv || !stash || is_autoload_name(name, len)) return gv;
    GV* autogv = Zarn_gv_fetchmeth(stash, "AUTOLOAD", 8, 0);
    if (!autogv || !GvCV(autogv) || !S_cv_compiled(GvCV(autogv))) return nullptr;
    // The first search, at a negative level, left no entry in the class. Repeating it at level 0
    // creates one for the hv_fetch below to find.
    if (level < 0) Zarn_gv_fetchmeth(stash, name, len, 0);
    SV** gvp = hv_fetch(stash, name, static_cast<I32>(len), level >= 0);
    return gvp ? *gvp : nullptr;
}

// ---------------------------------------------------------------- SUPER
namespace {

HV* S_gv_get_super_pkg(const char* name, STRLEN len) {
    // An existing pseudo-package is returned unchanged; the @ISA setup below runs just once, when
    // it is created.
    if (HV* stash = Zarn_gv_stashpvn(name, static_cast<U32>(len), 0)) return stash;
    HV* stash = Zarn_gv_stashpvn(name, static_cast<U32>(len), GVFETCH_ADD);
    SV** gvp = hv_fetch(stash, "ISA", 3, true);
    GV* gv = *gvp;
    if (!is_glob(gv)) Zarn_gv_init(gv, stash, "ISA", 3, true);
    GvMULTI_on(gv);
    if (!GvAV(gv)) GvAV(gv) = Zarn_newAV();
    AV* isa = GvAV(gv);
    Zarn_sv_magic(isa, gv, ZARN_MAGIC_isa, nullptr, 0);
    HV* curstash = ZN_curcop ? ZN_curcop->stash : nullptr;
    const HEK* curname = curstash ? gv_stash_hek(curstash) : nullptr;
    // @ISA receives the package of the current statement, or an undefined value when that has no
    // name.
    Zarn_av_push(isa, curname ? Zarn_newSVhek(curname) : Zarn_newSV(0));
    return stash;
}

// The SUPER pseudo-package of the current statement's package.  It normally
// sits in that package's "SUPER::" entry under its full name, found with one
// lookup; otherwise it is resolved (and made) by name.
HV* current_super_pkg() {
    HV* cur = ZN_curcop ? ZN_curcop->stash : nullptr;
    if (const HEK* curname = cur ? gv_stash_hek(cur) : nullptr) {
        SV** gvp = hv_fetch(cur, "SUPER::", 7, false);
        HV* super = gvp && *gvp && is_glob(*gvp) ? GvHV(*gvp) : nullptr;
        const HEK* name = super ? gv_stash_hek(super) : nullptr;
        const STRLEN curlen = static_cast<STRLEN>(HEK_LEN(curname));
        // The entry's hash is accepted after its name is checked: for package Foo it must be
        // "Foo::SUPER", 3 + 7 = 10 bytes. Any other hash found in that slot is passed over and the
        // lookup goes by name.
        if (name && static_cast<STRLEN>(HEK_LEN(name)) == curlen + SUPER_SUFFIX_LEN &&
            std::memcmp(HEK_KEY(name), HEK_KEY(curname), curlen) == 0 &&
            ends_with_super(HEK_KEY(name), curlen + SUPER_SUFFIX_LEN))
            return super;
    }
    STRLEN curlen;
    const char* curname = stash_name(cur, &curlen);
    SV* super = Zarn_sv_2mortal(Zarn_newSVpvn(curname, curlen));
    Zarn_sv_catpvn_flags(super, SUPER_SUFFIX, SUPER_SUFFIX_LEN, 0);
    return S_gv_get_super_pkg(SvPVX(super), SvCUR(super));
}

}  // namespace

HV* gv_current_super_pkg() { return current_super_pkg(); }

// ---------------------------------------------------------------- method resolution
extern "C" GV* Zarn_gv_fetchmethod_flags(HV* origin, const char* name, U32 flags) {
    // The origin may also be a scalar holding a class name with no package behind it. The stash is
    // then null and the search covers just UNIVERSAL, while autoload_class keeps the scalar so
    // that its name can still reach $AUTOLOAD.
    HV* stash = origin && SvTYPE(origin) >= SVt_PVHV ? origin : nullptr;
    SV* autoload_class = origin;

    // Split at the last package separator.
    const char* method = name;
    const char* sep = nullptr;
    // The last separator wins, and a single quote counts as one: "A::B::run" splits into prefix
    // "A::B" and method "run". The extra step past the second colon keeps a pair from being read
    // twice.
    for (const char* p = name; *p; ++p) {
        if (*p == '\'') {
            sep = p;
            method = p + 1;
        } else if (p[0] == ':' && p[1] == ':') {
            sep = p;
            method = p + 2;
            ++p;
        }
    }
    const STRLEN prefixlen = sep ? static_cast<STRLEN>(sep - name) : 0;
    if (sep) {
        if (is_name(name, prefixlen, "SUPER", 5)) {
            // SUPER is relative to the package of the current statement, not to the class of the
            // object.
            stash = current_super_pkg();
        } else {
            stash = Zarn_gv_stashpvn(name, static_cast<U32>(prefixlen), 0);
            // "Foo::SUPER::run" creates the pseudo-package on demand, but just when Foo itself
            // exists.
            if (!stash && ends_with_super(name, prefixlen) &&
                Zarn_gv_stashpvn(name, static_cast<U32>(prefixlen - SUPER_SUFFIX_LEN), 0))
                stash = S_gv_get_super_pkg(name, prefixlen);
        }
        autoload_class = stash;
    }
    const STRLEN methlen = std::strlen(method);

    GV* gv = Zarn_gv_fetchmeth(stash, method, methlen, 0);
    if (!gv) {
        // A class need not define import or unimport, so their absence is no error. The yes value
        // returned is not a glob, and callers must test for it before using any slot.
        if (is_name(method, methlen, "import", 6) || is_name(method, methlen, "unimport", 8))
            return &ZN_sv_yes;
        if (flags & GVFETCH_AUTOLOAD) gv = Zarn_gv_autoload4(autoload_class, method, methlen, 1);
        if (!gv && (flags & GVFETCH_CROAK)) {
            if (stash) {
                STRLEN plen;
                const char* pkg = stash_name(stash, &plen);
                Zarn_croak("Can't locate object method \"%s\" via package \"%.*s\"", method,
                           static_cast<int>(plen), pkg);
            }
            // No package was found, so the message takes its name from the prefix of the method
            // name, or from the origin scalar.
            STRLEN plen = prefixlen;
            const char* pkg = name;
            if (!sep) pkg = origin ? SvPV(origin, plen) : "";
            Zarn_croak("Can't locate object method \"%s\" via package \"%.*s\" (perhaps you forgot to load \"%.*s\"?)",
                       method, static_cast<int>(plen), pkg, static_cast<int>(plen), pkg);
        }
        return gv;
    }

    if (flags & GVFETCH_AUTOLOAD) {
        CV* cv = GvCV(gv);
        if (cv && !S_cv_compiled(cv)) {
            // A declared stub: let the AUTOLOAD of the stub's home package run it.
            GV* home = gv;
            // The sub may have been found under another name or in another package. Its own glob
            // is used if it still holds this very sub; otherwise the glob that was found serves.
            // Without an AUTOLOAD the stub's glob is returned as it is.
            if (!CvANON(cv) && CvGV(cv) && is_glob(CvGV(cv)) && GvCV(CvGV(cv)) == cv) home = CvGV(cv);
            const HEK* homename = GvNAME_HEK(home);
            if (GV* autogv = Zarn_gv_autoload4(GvSTASH(home), HEK_KEY(homename),
                                               static_cast<STRLEN>(HEK_LEN(homename)), 1))
                gv = autogv;
        }
    }
    return gv;
}

extern "C" GV* Zarn_gv_fetchmethod_autoload(HV* stash, const char* name, I32 autoload) {
    return Zarn_gv_fetchmethod_flags(stash, name, autoload ? GVFETCH_AUTOLOAD : 0);
}

// ---------------------------------------------------------------- AUTOLOAD
extern "C" GV* Zarn_gv_autoload4(HV* cls, const char* name, STRLEN len, I32 method) {
    // A missing AUTOLOAD is not itself autoloaded, which would otherwise search for the same name
    // again.
    if (is_autoload_name(name, len)) return nullptr;

    HV* stash = nullptr;
    const char* packname = "";
    STRLEN packlen = 0;
    if (cls) {
        if (SvTYPE(cls) >= SVt_PVHV) {
            stash = cls;
            packname = stash_name(stash, &packlen);
        } else {
            // A scalar class name gives no stash, so just UNIVERSAL's AUTOLOAD can be found, but
            // the name still goes into $AUTOLOAD.
            packname = SvPV(cls, packlen);
        }
    }

    GV* gv = Zarn_gv_fetchmeth(stash, "AUTOLOAD", 8, 0);
    if (!gv) return nullptr;
    CV* cv = GvCV(gv);
    if (!cv || !S_cv_compiled(cv)) return nullptr;

    // For a plain function call, an AUTOLOAD that is cached or lives in another stash was
    // inherited, and that draws the warning.
    if (!method && (GvCVGEN(gv) || GvSTASH(gv) != stash))
        Zarn_ck_warner_d(WARN_DEPRECATED, "Use of inherited AUTOLOAD for non-method %s::%.*s() is deprecated",
                         packname, static_cast<int>(len), name);

    if (CvISXSUB(cv)) {
        // A native AUTOLOAD reads the call's data from its own record.  Its
        // string field is borrowed from now on, so an owned buffer goes first.
        CvSTASH(cv) = stash;
        if (SvLEN(cv)) {
            // An offset string does not start where its buffer was allocated, so the offset must
            // be undone before the pointer is freed.
            if (SvOOK(cv)) Zarn_sv_backoff(cv);
            Zarn_safesysfree(SvPVX(cv));
            SvLEN(cv) = 0;
        }
        // The name is not copied, so it must stay valid until the native sub has read it. The zero
        // SvLEN set above marks the buffer as not owned.
        SvPVX(cv) = const_cast<char*>(name);
        SvCUR(cv) = len;
        return gv;
    }

    // $AUTOLOAD of the package that defined the sub (the glob found may be
    // a cache entry of the calling class).
    HV* varstash = CvGV(cv) && is_glob(CvGV(cv)) ? GvSTASH(CvGV(cv)) : GvSTASH(gv);
    if (!varstash) varstash = GvSTASH(gv);
    if (!varstash) return gv;
    GV* vargv;
    Zarn_push_scope();
    {
        SV** gvp = hv_fetch(varstash, "AUTOLOAD", 8, true);
        vargv = *gvp;
        // The fetch may have just created the entry, or found a placeholder, so it is made a real
        // glob before its scalar slot is used.
        if (!is_glob(vargv)) Zarn_gv_init(vargv, varstash, "AUTOLOAD", 8, 0);
        if (!GvSV(vargv)) GvSV(vargv) = Zarn_newSV(0);
    }
    Zarn_pop_scope();
    SV* varsv = GvSV(vargv);
    // The variable lives in the defining package, but its value names the class asked for: a call
    // to run on Foo served by an AUTOLOAD in Base sets $Base::AUTOLOAD to "Foo::run". The next
    // autoloaded call through the same package overwrites it.
    Zarn_sv_setpvn(varsv, packname, packlen);
    Zarn_sv_catpvn_flags(varsv, "::", 2, 0);
    Zarn_sv_catpvn_flags(varsv, name, len, 0);
    SvSETMAGIC(varsv);
    return gv;
}
