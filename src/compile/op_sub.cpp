// Sub definition: turning the code value compiled since the body began into
// a finished sub (resolving its glob, checking prototypes, warning about
// redefinition, making constant subs, threading and optimising the body,
// tidying the pad), formats, the special blocks BEGIN, UNITCHECK, CHECK,
// INIT and END, emptying a code value, and the small constructors of
// anonymous lists, hashes and subs and of dereferences.
#include <cstring>

#include "value/av.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mro.h"
#include "value/cv.h"
#include "compile/op_sub_internal.h"
#include "compile/op_internal.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "compile/parser.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "value/sv_format.h"
#include "base/util.h"
#include "compile/zarny.h"

extern "C" {
// Raised by S_finish_body once for each body it finishes.
U32 ZN_breakable_sub_gen = 0;
}

namespace {

inline OP* S_first(OP* o) { return cUNOPx(o)->first; }
inline bool S_has_kids(const OP* o) { return (o->flags & OPf_KIDS) != 0; }

inline bool S_has_body(CV* cv) { return CvROOT(cv) != nullptr; }  // or a native function

}  // namespace

// The prototype is stored in the code value's own string. An empty one still turns the string flag
// on, so "takes no arguments" stays distinct from "has no prototype", which Zarn_newATTRSUB tests
// with SvPOK.
void S_set_cv_proto(CV* cv, const char* proto, STRLEN len) {
    char* buf = Zarn_sv_grow(cv, len + 1);
    std::memcpy(buf, proto, len);
    buf[len] = '\0';
    SvCUR(cv) = len;
    SvFLAG_on(cv, SVf_POK | SVp_POK);
}

// Runs fn with the current statement's line set to the line of the
// statement being finished, so a warning names where the sub began.
namespace {

template <class Fn>
void S_at_statement_line(Fn&& fn) {
    const U32 oldline = ZN_curcop->line;
    if (ZN_parser && ZN_parser->statement_line != PARSER_NO_LINE)
        ZN_curcop->line = ZN_parser->statement_line;
    fn();
    ZN_curcop->line = oldline;
}

// ============================================================ prototypes and constants

SV* S_pad_base_sv(CV* cv, PADOFFSET targ) {
    PADLIST* padlist = CvPADLIST(cv);
    AV* list = padlist ? PadlistAV(padlist) : nullptr;
    // Entry 0 of a padlist holds the names and entry 1 the first pad. AvFILLp is the highest
    // index, not a count, so >= 1 means both exist.
    AV* pad = list && AvFILLp(list) >= 1 ? AvARRAY(list)[1] : nullptr;
    return pad && static_cast<I64>(targ) <= AvFILLp(pad) ? AvARRAY(pad)[targ] : nullptr;
}

// The constant a body returns, or null.  *fresh tells whether the result is
// a new value (the caller owns it) or one the body's ops or pad hold.
SV* S_op_const_sv(const OP* start, CV* cv, bool* fresh) {
    *fresh = false;
    OP* o = const_cast<OP*>(start);
    if (!o) return nullptr;
    // The first kid of a statement list is its statement op, so the search begins at the op behind
    // it.
    if (OpTYPE(o) == OP_LINESEQ && S_has_kids(o) && S_first(o)) o = S_first(o)->sibling;
    SV* sv = nullptr;
    for (; o; o = o->next) {
        const unsigned type = OpTYPE(o);
        // A body not yet threaded has ops that point at themselves. For "sub () { 5 }" the first
        // pass takes 5 from the CONST, next leads to the same op, and this test returns 5 instead
        // of looping for ever.
        if (sv && o->next == o) return sv;
        if (o->next != o &&
            (type == OP_NEXTSTATE || type == OP_NULL || type == OP_PUSHMARK || type == OP_DBSTATE))
            continue;
        if (type == OP_LEAVESUB || type == OP_RETURN) break;
        // A second op of substance after a value means the body does more than return a constant.
        if (sv) return nullptr;
        if (type == OP_CONST && cSVOPx(o)->sv) {
            sv = cSVOPx(o)->sv;
        } else if (cv && type == OP_CONST) {
            // The op holds no value of its own, so the constant is looked up in the sub's pad by
            // targ.
            sv = S_pad_base_sv(cv, o->targ);
            if (!sv) return nullptr;
        } else if (cv && type == OP_PADSV) {
            if (CvCONST(cv)) {
                // A closure being made: the captured value must be held by
                // this pad and the enclosing one only.
                SV* captured = S_pad_base_sv(cv, o->targ);
                if (!captured || SvREFCNT(captured) != 2) return nullptr;
                // The caller gets a read-only copy, so later changes to the captured variable
                // cannot reach the constant; fresh tells it that the copy is its own to release.
                SV* copy = Zarn_newSVsv(captured);
                SvFLAG_on(copy, SVf_READONLY);
                *fresh = true;
                return copy;
            }
            SV* name = ZN_comppad_name && static_cast<I64>(o->targ) <= AvFILLp(ZN_comppad_name)
                           ? AvARRAY(ZN_comppad_name)[o->targ]
                           : nullptr;
            // A FAKE name marks a variable captured from an outer sub. Its value is not known
            // before cloning, so undef stands in as a sign that the clone may be constant;
            // Zarn_newATTRSUB only tests this result for null.
            if (name && name != &ZN_sv_undef && SvFAKE(name)) sv = &ZN_sv_undef;
        } else {
            return nullptr;
        }
    }
    return sv;
}

}  // namespace

// Drops the ownership information, so this suits callers that only test the result or that take
// their own reference to a value held by an op.
extern "C" SV* Zarn_op_const_sv(const OP* o, CV* cv) {
    bool fresh = false;
    return S_op_const_sv(o, cv, &fresh);
}

// Evens out the two cases: the caller owns one reference to a non-null result, whether it was
// copied or borrowed.
SV* S_op_const_sv_owned(const OP* o, CV* cv) {
    bool fresh = false;
    SV* sv = S_op_const_sv(o, cv, &fresh);
    return sv && !fresh ? SvREFCNT_inc(sv) : sv;
}

// ============================================================ special blocks

namespace {

const char* S_last_name_part(const char* fullname) {
    // Cuts at the last colon, so "Foo::BEGIN" gives "BEGIN" and an unqualified name is returned
    // whole.
    const char* colon = std::strrchr(fullname, ':');
    return colon ? colon + 1 : fullname;
}

}  // namespace

// Called once the body is complete, because a BEGIN block runs right here, in the middle of
// compilation. The other kinds are only queued. Any other name, or none, leaves the sub in its
// glob.
void S_process_special_blocks(const char* fullname, GV* gv, CV* cv) {
    if (!fullname) return;
    const char* name = S_last_name_part(fullname);
    // The queue takes over the glob's reference: no sub of that name remains.
    if (std::strcmp(name, "BEGIN") == 0) {
        const I32 oldscope = ZN_scopestack_ix;
        Zarn_push_scope();
        // The running block can change the compile position; popping the scope restores file and
        // line so that the parser goes on where it was.
        Zarn_save_sptr(reinterpret_cast<SV**>(&ZN_compiling.filegv));
        Zarn_save_I32(reinterpret_cast<I32*>(&ZN_compiling.line));
        Zarn_av_create_and_push(&ZN_beginav, cv);
        GvCV(gv) = nullptr;
        Zarn_call_list(oldscope, ZN_beginav);
        ZN_curcop = &ZN_compiling;
        ZN_compiling.hints = ZN_hints;
        Zarn_pop_scope();
    } else if (std::strcmp(name, "END") == 0) {
        // END, UNITCHECK and CHECK blocks go to the front of their queues and so run last defined
        // first; INIT blocks are appended and run in order of definition. Two END blocks A and B
        // are queued as B, A.
        Zarn_av_create_and_unshift_one(&ZN_endav, cv);
        GvCV(gv) = nullptr;
    } else if (std::strcmp(name, "UNITCHECK") == 0) {
        Zarn_av_create_and_unshift_one(&ZN_unitcheckav, cv);
        GvCV(gv) = nullptr;
    } else if (std::strcmp(name, "CHECK") == 0) {
        // A start op for the main program means it has already been compiled, so the time for
        // these blocks has passed. The block is queued all the same.
        if (ZN_main_start) Zarn_ck_warner(packWARN(WARN_VOID), "Too late to run CHECK block");
        Zarn_av_create_and_unshift_one(&ZN_checkav, cv);
        GvCV(gv) = nullptr;
    } else if (std::strcmp(name, "INIT") == 0) {
        if (ZN_main_start) Zarn_ck_warner(packWARN(WARN_VOID), "Too late to run INIT block");
        Zarn_av_create_and_push(&ZN_initav, cv);
        GvCV(gv) = nullptr;
    }
}

// ============================================================ definition

// %DB::sub records where the sub lies; DB::postponed hears of subs it asked for.
namespace {

void S_tell_debugger(GV* gv) {
    SV* where = Zarn_newSVpvf("%s:%ld-%ld", CopFILE(ZN_curcop) ? CopFILE(ZN_curcop) : "",
                              static_cast<long>(ZN_subline), static_cast<long>(CopLINE(ZN_curcop)));
    SV* fullname = Zarn_sv_newmortal();
    Zarn_gv_efullname4(fullname, gv, nullptr, true);
    HV* subs = ZN_DBsub ? GvHV(Zarn_gv_add_by_type(ZN_DBsub, SVt_PVHV)) : nullptr;
    // Storing hands the reference to the hash; without a hash it has to be dropped here.
    if (subs)
        hv_store(subs, SvPVX(fullname), static_cast<I32>(SvCUR(fullname)), where, 0);
    else
        SvREFCNT_dec(where);
    GV* postponed = Zarn_gv_fetchpvn_flags("DB::postponed", 13, GV_ADDMULTI, SVt_PVHV);
    HV* wanted = GvHV(Zarn_gv_add_by_type(postponed, SVt_PVHV));
    // The callback runs only for a sub whose full name is a key in the wanted hash.
    if (!wanted || !HvKEYS_total(wanted) ||
        !hv_exists(wanted, SvPVX(fullname), static_cast<I32>(SvCUR(fullname))))
        return;
    CV* pcv = GvCV(postponed);
    if (!pcv) return;
    SV** sp = ZN_stack_sp;
    push_mark(sp);
    sp = stack_extend(sp, 1);
    *++sp = fullname;
    ZN_stack_sp = sp;
    Zarn_call_sv(pcv, G_DISCARD);
}

// A body with the errors of its unit: a BEGIN block cannot run safely.
[[noreturn]] void S_begin_not_safe() {
    static const char not_safe[] = "BEGIN not safe after errors--compilation aborted";
    // When earlier errors must be kept, the notice is raised by itself. Otherwise it is appended
    // to the error text gathered so far, so one message shows the cause as well as the abort.
    if (ZN_in_eval & EVAL_KEEPERR) Zarn_croak("%s", not_safe);
    SV* errsv = GvSV(Zarn_gv_add_by_type(ZN_errgv, SVt_NULL));
    Zarn_sv_catpvn_flags(errsv, not_safe, sizeof not_safe - 1, 0);
    Zarn_croak("%-p", errsv);
}

// The root, start and optimisation of a finished body.
void S_finish_body(CV* cv, OP* block) {
    ZN_breakable_sub_gen++;
    OP* root;
    if (CvLVALUE(cv)) {
        root = Zarn_newUNOP(OP_LEAVESUBLV, 0, Zarn_mod(S_scalarseq(block), OP_LEAVESUBLV));
        OpTWBIT_set(block, OPtw_ATTACHED, true);
    } else {
        // An empty body is replaced by a lone statement op, which gives the sub something to
        // execute and a source line.
        if (OpTYPE(block) == OP_STUB) {
            OP* empty = Zarn_newSTATEOP(0, nullptr, nullptr);
            Zarn_op_free(block);
            block = empty;
        } else {
            OpTWBIT_set(block, OPtw_ATTACHED, true);
        }
        root = Zarn_newUNOP(OP_LEAVESUB, 0, S_scalarseq(block));
    }
    root->op_private |= OPpREFCOUNTED;
    root->targ = 1;
    CvROOT(cv) = root;
    // Threading comes before next is cleared, as with the program roots, and the optimiser comes
    // last because it walks the chain from the start op.
    CvSTART(cv) = S_linklist(root);
    root->next = nullptr;
    if (ZN_peepp) ZN_peepp(CvSTART(cv));
}

GV* S_anon_glob(I32 gv_flags, bool* has_name, SV** debug_name) {
    const char* base = ZN_curstash ? "__ANON__" : "__ANON__::__ANON__";
    // With this debug bit an anonymous sub gets a name of its own, such as __ANON__[a.pl:12], and
    // is installed in that glob like a named sub. Without it, has_name stays false and the shared
    // __ANON__ glob's code slot is not used.
    if ((ZN_zarndb & 0x200) && ZN_curcop->line) {
        *debug_name = Zarn_sv_2mortal(Zarn_newSVpvf("%s[%s:%ld]", base,
                                                    CopFILE(ZN_curcop) ? CopFILE(ZN_curcop) : "",
                                                    static_cast<long>(ZN_curcop->line)));
        *has_name = true;
        return Zarn_gv_fetchsv(*debug_name, gv_flags, SVt_PVCV);
    }
    *has_name = false;
    return Zarn_gv_fetchpvn_flags(base, std::strlen(base), gv_flags, SVt_PVCV);
}

// The entry is a declaration placeholder (a scalar, not yet a glob): it
// keeps only the prototype.
void S_update_placeholder(SV* entry, const char* ps, STRLEN ps_len) {
    // A placeholder holds either the prototype string or -1 for "declared without a prototype".
    // Anything else is reported before it is overwritten, and the old prototype is compared with
    // the new one while it is still there.
    if (SvOK(entry)) {
        if (!SvPOK(entry) && !(SvIOK(entry) && SvIVX(entry) == -1))
            Zarn_ck_warner_d(packWARN(WARN_PROTOTYPE), "Runaway prototype");
        Zarn_cv_ckproto_len(entry, nullptr, ps, ps_len);
    }
    if (ps)
        Zarn_sv_setpvn(entry, ps, ps_len);
    else
        Zarn_sv_setiv(entry, -1);
}

}  // namespace

// Consumes ZN_compcv and unwinds to floor on each normal return. The outcome is a bare placeholder
// (null is returned), an attribute change on a defined sub, a constant sub, a body or attributes
// moved into an existing stub, or ZN_compcv itself as the new sub. A null o means an anonymous
// sub.
extern "C" CV* Zarn_newATTRSUB(I32 floor, OP* o, OP* proto, OP* attrs, OP* block) {
    const U16 builtin = ZN_compcv ? (CvFLAGS(ZN_compcv) & CVf_BUILTIN_ATTRS) : 0;
    // A plain forward declaration does not need a full glob. With GV_NOINIT the entry may stay a
    // simple scalar, which the placeholder branch below handles.
    const I32 gv_flags = (block || attrs || builtin) ? GV_ADDMULTI : GV_ADDMULTI | GV_NOINIT;
    const char* name = nullptr;
    STRLEN name_len = 0;
    if (o) name = SvPV(cSVOPx(o)->sv, name_len);
    const char* ps = nullptr;
    STRLEN ps_len = 0;
    if (proto) ps = SvPV(cSVOPx(proto)->sv, ps_len);

    GV* gv;
    bool has_name = true;
    SV* debug_name = nullptr;
    if (o) {
        gv = Zarn_gv_fetchsv(cSVOPx(o)->sv, gv_flags, SVt_PVCV);
    } else {
        gv = S_anon_glob(gv_flags, &has_name, &debug_name);
        if (debug_name) name = SvPVX(debug_name);
    }
    // The name and prototype pointers lead into these ops' constants, so the ops are freed through
    // the save stack. They live until the scope is left, after the last use of name and ps.
    if (o) Zarn_save_freeop(o);
    if (proto) Zarn_save_freeop(proto);
    if (attrs) Zarn_save_freeop(attrs);

    CV* cv = nullptr;
    if (SvTYPE(gv) != SVt_PVGV) {
        S_update_placeholder(gv, ps, ps_len);
        SvREFCNT_dec(ZN_compcv);
        ZN_compcv = nullptr;
        if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
        return nullptr;
    }

    // A nonzero generation marks an inherited method cached in the slot. It is not this package's
    // own sub, so it must not count as a redefinition.
    if (has_name && !GvCVGEN(gv)) cv = GvCV(gv);
    SV* const_sv = nullptr;
    // Only a body with an empty prototype and no attributes can be made constant, as in "sub N() {
    // 3 }". No code value is passed, so captured variables are not considered at this point.
    if (block && ps && ps_len == 0 && !attrs && !builtin) const_sv = Zarn_op_const_sv(block, nullptr);

    if (cv) {
        const bool exists = S_has_body(cv);
        if (exists || SvPOK(cv)) Zarn_cv_ckproto_len(cv, gv, ps, ps_len);
        if (exists || GvFLAG(gv, GVf_ASSUMECV)) {
            if (!block && !attrs) {
                // A declaration of what is already defined: only the attributes count.
                if (builtin) {
                    if ((builtin & CVf_LVALUE) && !CvLVALUE(cv))
                        Zarn_ck_warner(packWARN(WARN_MISC),
                                       "lvalue attribute ignored after the subroutine has been defined");
                    CvFLAG_on(cv, builtin & CVf_METHOD);
                }
                // The unused code value is put on the save stack and goes when the scope is left.
                Zarn_save_freesv(ZN_compcv);
                if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
                return cv;
            }
            if (block) {
                SV* old_const = Zarn_cv_const_sv(cv);
                const bool is_const = CvCONST(cv);
                // Replacing a constant is reported even with the warning category off, unless the
                // new body is a constant of equal value: calls compiled earlier may have the old
                // value built in.
                if (Zarn_ckwarn(packWARN(WARN_REDEFINE)) ||
                    (is_const && (!const_sv || !old_const || !Zarn_sv_eq(const_sv, old_const)))) {
                    S_at_statement_line([&] {
                        Zarn_warner(packWARN(WARN_REDEFINE),
                                    is_const ? "Constant subroutine %s redefined" : "Subroutine %s redefined",
                                    name ? name : "__ANON__");
                    });
                }
                // The old body's ops (a call of the sub itself) may hold the
                // glob; releasing them with the slot empty would drop the
                // glob from its package, so it is held while they go.
                GvCV(gv) = nullptr;
                SvREFCNT_inc(gv);
                SvREFCNT_dec(cv);
                SvREFCNT_dec(gv);
                // From here on the code proceeds as if the name had never been defined.
                cv = nullptr;
            }
        }
    }

    if (const_sv) {
        // The value belongs to an op in the block that is freed below, so the sub needs a
        // reference of its own first.
        SvREFCNT_inc(const_sv);
        if (cv) {
            // A declared stub is converted in place, so references already taken to it reach the
            // constant. The native function returns the value kept in any_sv.
            S_set_cv_proto(cv, "", 0);
            CvXSUBANY(cv).any_sv = const_sv;
            CvXSUB(cv) = const_sv_xsub;
            CvFLAG_on(cv, CVf_CONST | CVf_ISXSUB);
        } else {
            if (!GvCVGEN(gv)) GvCV(gv) = nullptr;
            cv = Zarn_newCONSTSUB(nullptr, name, const_sv);
        }
        GV* cvgv = CvGV(cv);
        HV* stash = cvgv && GvSTASH(cvgv) ? GvSTASH(cvgv) : CvSTASH(cv) ? CvSTASH(cv) : ZN_curstash;
        // Method lookups cached for the package may still lead to the old sub, or to none.
        Zarn_mro_method_changed_in(stash);
        Zarn_op_free(block);
        SvREFCNT_dec(ZN_compcv);
        ZN_compcv = nullptr;
        if (ZN_parser) ZN_parser->statement_line = PARSER_NO_LINE;
        if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
        return cv;
    }

    // The compiled body is moved into the existing code value instead of replacing it, so
    // references and calls that already point at the stub find the body.
    if (cv && block) {
        // A declared stub gets its first body.
        const U16 keep = CvFLAGS(cv) & CVf_BUILTIN_ATTRS;
        Zarn_cv_undef(cv);
        // Read before the flags are overwritten, because it decides whether the old outer sub
        // holds a reference that must be dropped.
        const bool outside_weak = CvWEAKOUTSIDE(cv);
        CvFLAGS(cv) = static_cast<U16>(CvFLAGS(ZN_compcv) | keep);
        if (!outside_weak) SvREFCNT_dec(CvOUTSIDE(cv));
        CvOUTSIDE(cv) = CvOUTSIDE(ZN_compcv);
        CvOUTSIDE_SEQ(cv) = CvOUTSIDE_SEQ(ZN_compcv);
        CvPADLIST(cv) = CvPADLIST(ZN_compcv);
        // The pad and the outer link now belong to cv. Clearing them here keeps the release of the
        // emptied code value from freeing them.
        CvOUTSIDE(ZN_compcv) = nullptr;
        CvPADLIST(ZN_compcv) = nullptr;
        // Closures inside the body still name the temporary code value as their outer sub, so they
        // are redirected before it is released.
        Zarn_pad_fixup_inner_anons(CvPADLIST(cv), ZN_compcv, cv);
        if (ZN_zarndb & 0x8) ZN_sub_generation++;
        SvREFCNT_dec(ZN_compcv);
        ZN_compcv = cv;
    } else if (cv) {
        // A declaration without a body only adds its attributes to the existing stub.
        CvFLAG_on(cv, CvFLAGS(ZN_compcv) & CVf_BUILTIN_ATTRS);
        SvREFCNT_dec(ZN_compcv);
        ZN_compcv = cv;
    } else {
        cv = ZN_compcv;
        if (has_name) {
            // A cached inherited method in the slot is dropped for the sub.
            if (GvCVGEN(gv) && GvCV(gv)) SvREFCNT_dec(GvCV(gv));
            // The glob takes over the reference held by ZN_compcv. Generation 0 marks the sub as
            // the package's own rather than a cached method.
            GvCV(gv) = cv;
            GvCVGEN(gv) = 0;
            Zarn_mro_method_changed_in(GvSTASH(gv));
        }
    }

    if (!CvGV(cv)) {
        CvGV(cv) = gv;
        CvFILE(cv) = const_cast<char*>(CopFILE(ZN_curcop));
        CvSTASH(cv) = ZN_curstash;
    }
    if (attrs) {
        HV* stash = has_name && CvGV(cv) && GvSTASH(CvGV(cv)) ? GvSTASH(CvGV(cv)) : ZN_curstash;
        // A die in an attribute handler leaves the body to nobody: it is
        // freed on the way out.
        Zarn_jmpenv_catch([&](JMPENV& env, int code) {
            if (code == JMP_FIRST) {
                S_apply_attrs(stash, cv, attrs, false);
                return;
            }
            Zarn_op_free(block);
            // This handler is popped before jumping again, so the jump reaches the next one out.
            Zarn_jmpenv_pop(&env);
            Zarn_jmpenv_jump(code);
        });
    }
    if (ps) S_set_cv_proto(cv, ps, ps_len);

    // After errors the body is thrown away but the sub stays declared. A BEGIN block cannot be put
    // off in that way, so it ends the compilation.
    if (ZN_parser && ZN_parser->error_count) {
        Zarn_op_free(block);
        block = nullptr;
        if (name && std::strcmp(S_last_name_part(name), "BEGIN") == 0) S_begin_not_safe();
    } else if (block) {
        S_finish_body(cv, block);
        // The pad is tidied once the body has been threaded and optimised, and before a BEGIN
        // block can run it. A closure prototype needs different treatment because its pad serves
        // as the pattern for clones.
        Zarn_pad_tidy(CvCLONE(cv) ? TIDY_CLOSURE_PROTO : TIDY_SUB);
        // A closure prototype that returns a captured variable may become a
        // constant sub each time it is cloned.
        if (CvCLONE(cv) && ps && ps_len == 0 && Zarn_op_const_sv(CvROOT(cv) ? S_first(CvROOT(cv)) : nullptr, cv))
            CvFLAG_on(cv, CVf_CONST);
        if (has_name) {
            if ((ZN_zarndb & 0x10) && ZN_curstash != ZN_debstash) S_tell_debugger(gv);
            // The count is checked again because finishing the body or calling the debugger may
            // have added errors since the test above.
            if (!(ZN_parser && ZN_parser->error_count)) S_process_special_blocks(name, gv, cv);
        }
    }
    if (ZN_parser) ZN_parser->statement_line = PARSER_NO_LINE;
    if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
    return cv;
}

extern "C" CV* Zarn_newSUB(I32 floor, OP* o, OP* proto, OP* block) {
    return Zarn_newATTRSUB(floor, o, proto, nullptr, block);
}

extern "C" OP* Zarn_newANONATTRSUB(I32 floor, OP* proto, OP* attrs, OP* block) {
    // Without a name op the sub is reached through the ANONCODE constant, and REFGEN makes the
    // expression yield a reference to it.
    CV* cv = Zarn_newATTRSUB(floor, nullptr, proto, attrs, block);
    return Zarn_newUNOP(OP_REFGEN, 0, Zarn_newSVOP(OP_ANONCODE, 0, cv));
}

extern "C" OP* Zarn_newANONSUB(I32 floor, OP* proto, OP* block) {
    return Zarn_newANONATTRSUB(floor, proto, nullptr, block);
}

extern "C" CV* Zarn_newMYSUB(I32 /*floor*/, OP* o, OP* proto, OP* attrs, OP* block) {
    // The croak below does not return, so the ops go on the save stack, where unwinding frees
    // them.
    for (OP* op : {o, proto, attrs, block})
        if (op) Zarn_save_freeop(op);
    Zarn_croak("\"my sub\" not yet implemented");
}

extern "C" void Zarn_newFORM(I32 floor, OP* o, OP* block) {
    // A format without a name belongs to STDOUT.
    GV* gv = o ? Zarn_gv_fetchsv(cSVOPx(o)->sv, GV_ADD, SVt_PVFM)
               : Zarn_gv_fetchpvn_flags("STDOUT", 6, GV_ADD | GV_NOTQUAL, SVt_PVFM);
    GvMULTI_on(gv);
    if (CV* old = GvFORM(gv)) {
        if (Zarn_ckwarn(packWARN(WARN_REDEFINE))) {
            S_at_statement_line([&] {
                if (o)
                    Zarn_warner(packWARN(WARN_REDEFINE), "Format %-p redefined", cSVOPx(o)->sv);
                else
                    Zarn_warner(packWARN(WARN_REDEFINE), "Format STDOUT redefined");
            });
        }
        // The slot is emptied before the old format is released, so nothing can reach it through
        // the glob while it is being freed.
        GvFORM(gv) = nullptr;
        SvREFCNT_dec(old);
    }
    CV* cv = ZN_compcv;
    // The glob takes over the code value being compiled, so no new one is made.
    GvFORM(gv) = cv;
    CvGV(cv) = gv;
    CvFILE(cv) = const_cast<char*>(CopFILE(ZN_curcop));

    Zarn_pad_tidy(TIDY_FORMAT);
    OP* root = Zarn_newUNOP(OP_LEAVEWRITE, 0, S_scalarseq(block));
    root->op_private |= OPpREFCOUNTED;
    root->targ = 1;
    CvROOT(cv) = root;
    CvSTART(cv) = S_linklist(root);
    root->next = nullptr;
    if (ZN_peepp) ZN_peepp(CvSTART(cv));

    // The name op is freed only now because the redefinition warning above prints its constant.
    if (o) Zarn_op_free(o);
    if (ZN_parser) ZN_parser->statement_line = PARSER_NO_LINE;
    if (ZN_savestack_ix > floor) Zarn_leave_scope(floor);
}

// ============================================================ small constructors

extern "C" OP* Zarn_newANONLIST(OP* o) { return Zarn_convert(OP_ANONLIST, OPf_SPECIAL, o); }
extern "C" OP* Zarn_newANONHASH(OP* o) { return Zarn_convert(OP_ANONHASH, OPf_SPECIAL, o); }

extern "C" OP* Zarn_newAVREF(OP* o) {
    // PADANY is a lexical whose kind was still open. The use as an array settles it, so the op is
    // retyped in place and no dereference is added.
    if (OpTYPE(o) == OP_PADANY) {
        S_op_retype(o, OP_PADAV, {o});
        return o;
    }
    // Using an array where a reference belongs, as in @a->[0], only draws a warning; the
    // dereference is built anyway.
    if (OpTYPE(o) == OP_RV2AV || OpTYPE(o) == OP_PADAV)
        Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Using an array as a reference is deprecated");
    return Zarn_newUNOP(OP_RV2AV, 0, Zarn_scalar(o));
}

extern "C" OP* Zarn_newHVREF(OP* o) {
    if (OpTYPE(o) == OP_PADANY) {
        S_op_retype(o, OP_PADHV, {o});
        return o;
    }
    if (OpTYPE(o) == OP_RV2HV || OpTYPE(o) == OP_PADHV)
        Zarn_ck_warner_d(packWARN(WARN_DEPRECATED), "Using a hash as a reference is deprecated");
    return Zarn_newUNOP(OP_RV2HV, 0, Zarn_scalar(o));
}

// The scalar counterpart of Zarn_newAVREF: an open lexical becomes PADSV, anything else is
// dereferenced in scalar context.
extern "C" OP* Zarn_newSVREF(OP* o) {
    if (OpTYPE(o) == OP_PADANY) {
        S_op_retype(o, OP_PADSV, {o});
        return o;
    }
    return Zarn_newUNOP(OP_RV2SV, 0, Zarn_scalar(o));
}

extern "C" OP* Zarn_newCVREF(I32 flags, OP* o) { return Zarn_newUNOP(OP_RV2CV, flags, Zarn_scalar(o)); }

extern "C" OP* Zarn_newGVREF(I32 type, OP* o) {
    // For sort, map and grep the operand is only wrapped in a null op, with no glob lookup. Other
    // types get a glob dereference, which Zarn_ref then adapts to the op that will use it.
    if (type == OP_MAPSTART || type == OP_GREPSTART || type == OP_SORT)
        return Zarn_newUNOP(OP_NULL, 0, o);
    return Zarn_ref(Zarn_newUNOP(OP_RV2GV, OPf_REF, o), type);
}

// Corrects an op built as a scalar when the parser then finds that an array was meant. The op is
// changed in place, so its pad slot or operand is kept. Types that cannot be converted are
// returned unchanged with a warning.
extern "C" OP* Zarn_oopsAV(OP* o) {
    switch (OpTYPE(o)) {
    case OP_PADSV:
        S_op_retype(o, OP_PADAV, {o});
        return Zarn_ref(o, OP_RV2AV);
    case OP_RV2SV:
        S_op_retype(o, OP_RV2AV, {o});
        Zarn_ref(o, OP_RV2AV);
        return o;
    default:
        Zarn_ck_warner_d(packWARN(WARN_INTERNAL), "oops: oopsAV");
        return o;
    }
}

extern "C" OP* Zarn_oopsHV(OP* o) {
    switch (OpTYPE(o)) {
    // Arrays are accepted as well as scalars, so an op already turned into an array can still
    // become a hash.
    case OP_PADSV: case OP_PADAV:
        S_op_retype(o, OP_PADHV, {o});
        return Zarn_ref(o, OP_RV2HV);
    case OP_RV2SV: case OP_RV2AV:
        S_op_retype(o, OP_RV2HV, {o});
        Zarn_ref(o, OP_RV2HV);
        return o;
    default:
        Zarn_ck_warner_d(packWARN(WARN_INTERNAL), "oops: oopsHV");
        return o;
    }
}
