// Freeing the engine-private part of a compiled pattern and, at the end of
// the interpreter, the matcher's backtracking slabs.
#include "interp/interp.h"
#include "compile/op.h"
#include "compile/pad.h"
#include "regex/regexec_internal.h"
#include "regex/regtrace.h"
#include "value/sv.h"
#include "base/util.h"

namespace {

// Releases a code block's op tree under the pad it was compiled with.
void free_code_block(OP* root, SV* pad) {
    // ZN_curpad points into the array of ZN_comppad, so the two are saved, switched and put back
    // as a pair.
    AV* const old_comppad = ZN_comppad;
    SV** const old_curpad = ZN_curpad;
    if (pad && SvTYPE(pad) == SVt_PVAV) {
        ZN_comppad = pad;
        ZN_curpad = AvARRAY(pad);
    } else {
        ZN_comppad = nullptr;
        ZN_curpad = nullptr;
    }
    // targ on the root serves as a share count: 0 means none is kept and the tree goes at once, 1
    // drops to 0 and frees it, 2 drops to 1 and leaves it to the other holder.
    if (root && (root->targ == 0 || --root->targ == 0)) Zarn_op_free(root);
    ZN_comppad = old_comppad;
    ZN_curpad = old_curpad;
}

}  // namespace

// Releases what pprivate owns but leaves rx and its body allocated. The data slots and regstclass
// are reached through priv, so priv itself goes last.
extern "C" void Zarn_regfree_internal(REGEXP* rx) {
    XPVREGEXP* body = RxBODY(rx);
    prog_private* priv = body->pprivate;
    if (!priv) return;
    if (regtrace_flags() & TRACE_COMPILE) {
        const char* text = nullptr;
        STRLEN len = 0;
        regtrace_pattern_text(rx, &text, &len);
        regtrace_printf("%sFreeing REx:%s %s\n", regtrace_color(4), regtrace_color(5),
                        regtrace_pretty(Zarn_sv_2mortal(Zarn_newSVpvn("", 0)), text, len, 60, SvUTF8(rx) != 0));
    }
    if (reg_data* data = priv->data) {
        SV* pad = nullptr;
        bool have_pad = false;
        // Slots are visited from last to first (count 3 gives 2, 1, 0; count 0 gives none), so a
        // block's 'p' pad must sit at a higher index than its 'o' op tree.
        for (U32 i = data->count; i-- > 0;) {
            void* value = data->data[i];
            switch (data->what[i]) {
            case 'S':
            case 's':
            case 'u': SvREFCNT_dec(static_cast<SV*>(value)); break;
            case 'f': Zarn_safesysfree(value); break;
            case 'n': break;
            case 'p':
                pad = static_cast<SV*>(value);
                have_pad = true;
                break;
            case 'o':
                if (!have_pad) Zarn_croak("panic: pregfree comppad");
                free_code_block(static_cast<OP*>(value), pad);
                // The pad's reference is dropped only now, because freeing the ops made that pad
                // current.
                SvREFCNT_dec(pad);
                pad = nullptr;
                have_pad = false;
                break;
            case 't': {
                trie_data* trie = static_cast<trie_data*>(value);
                if (trie && --trie->ref_count == 0) regcomp_trie_free(trie);
                break;
            }
            case 'T': {
                ahocorasick_data* ac = static_cast<ahocorasick_data*>(value);
                if (ac && --ac->ref_count == 0) {
                    regcomp_ahocorasick_free(ac);
                    if (priv->regstclass) {
                        Zarn_safesysfree(priv->regstclass);
                        // Cleared so that a further 'T' slot cannot free the node twice.
                        priv->regstclass = nullptr;
                    }
                }
                break;
            }
            default: Zarn_croak("panic: regfree data code '%c'", data->what[i]);
            }
        }
        // A "p" slot with no code block after it is the trace's group-name list.
        if (have_pad) SvREFCNT_dec(pad);
        // A separate allocation whose pointer lives in data, hence freed first.
        Zarn_safesysfree(data->what);
        Zarn_safesysfree(data);
        priv->data = nullptr;
    }
    if constexpr (RE_TRACED) Zarn_safesysfree(priv->offs_u.offsets);
    Zarn_safesysfree(priv);
    body->pprivate = nullptr;
}

// Gives back the matcher's backtracking slabs (at the end of the interpreter).
void regexec_free_match_slabs() {
    // The current slab may sit mid-chain, so the walk first goes to the newest and then frees
    // backwards, reading prev before each slab is released.
    backtrack_slab* slab = ZN_regmatch_slab;
    if (!slab) return;
    while (slab->next) slab = slab->next;
    while (slab) {
        backtrack_slab* prev = slab->prev;
        Zarn_safesysfree(slab);
        slab = prev;
    }
    // With both globals null, a second call returns early and no state pointer into freed memory
    // remains.
    ZN_regmatch_slab = nullptr;
    ZN_regmatch_state = nullptr;
}
