// The layer registry: known layers, layer specifications, the default
// layer list, the layers a new stream gets, and the natives of package
// ZarnIO::Layer.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "value/av.h"
#include "compile/cop.h"
#include "value/gv.h"
#include "value/hv.h"
#include "value/mg.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "io/zarnio_internal.h"

// Hint bits that say the open pragma gave default layers.
namespace {

constexpr U32 HINT_LEXICAL_IO_IN = 0x40000;
constexpr U32 HINT_LEXICAL_IO_OUT = 0x80000;

}  // namespace

extern "C" void ZarnIO_define_layer(const ZarnIO_layer_table* tab) {
    // The registry is created on first use. Names are not checked for duplicates, and since
    // S_lookup scans from the front, the table registered first under a name wins.
    if (!ZN_known_layers) ZN_known_layers = ZarnIO_list_alloc();
    ZarnIO_list_push(ZN_known_layers, tab, nullptr);
    ZarnIO_debug("define %s %p\n", tab->name, static_cast<const void*>(tab));
}

namespace {

const ZarnIO_layer_table* S_lookup(const char* name, size_t len) {
    if (!ZN_known_layers) return nullptr;
    for (IV i = 0; i < ZN_known_layers->cur; ++i) {
        const ZarnIO_layer_table* tab = ZN_known_layers->array[i].funcs;
        // name need not end at len, so the prefix match is completed by checking that the table's
        // own name ends there. Asking for "utf" matches three letters of "utf8" but finds '8'
        // instead of the NUL.
        if (strncmp(tab->name, name, len) == 0 && tab->name[len] == '\0') return tab;
    }
    return nullptr;
}

// Loads the layer module for name through "use ZarnIO name", with warnings
// sent to the trace while it loads.
void S_load_layer_module(const char* name, size_t len) {
    // The counter is nonzero while a module loads, so a lookup that would start a second load from
    // inside the first one dies here instead of recursing.
    if (ZN_in_load_module) Zarn_croak("Recursive call to Zarn_load_module in ZarnIO_find_layer");
    SV* pkg = Zarn_newSVpvn("ZarnIO", 6);
    SV* layer = Zarn_newSVpvn(name, len);
    static const char hook[] = "ZarnIO::Layer::NoWarnings";
    CV* cv = Zarn_get_cvn_flags(hook, sizeof hook - 1, 0);
    Zarn_push_scope();
    // Saved before the increment below, so that leaving the scope brings back the value from
    // before the load, even when loading dies halfway.
    Zarn_save_int(&ZN_in_load_module);
    if (cv) {
        Zarn_save_generic_svref(&ZN_warnhook);
        // The hook variable holds a reference of its own, hence the increment; the previous hook
        // was saved on the line above.
        ZN_warnhook = SvREFCNT_inc(cv);
    }
    ++ZN_in_load_module;
    Zarn_load_module(0, pkg, nullptr, layer, nullptr);
    --ZN_in_load_module;
    Zarn_pop_scope();
}

}  // namespace

extern "C" const ZarnIO_layer_table* ZarnIO_find_layer(const char* name, SSize_t len, int load) {
    // A length of zero or less means that name is NUL-terminated and gets measured here.
    const size_t n = len <= 0 ? strlen(name) : static_cast<size_t>(len);
    const int ilen = static_cast<int>(n);
    if (const ZarnIO_layer_table* tab = S_lookup(name, n)) {
        ZarnIO_debug("%.*s => %p\n", ilen, name, static_cast<const void*>(tab));
        return tab;
    }
    // Modules load only once the default list has two entries. While ZarnIO_default_layers parses
    // the environment, the list starts with the unix layer alone, so the first layer named there
    // must already be registered.
    if (load && ZN_subname && ZN_def_layerlist && ZN_def_layerlist->cur >= 2) {
        S_load_layer_module(name, n);
        // The second lookup passes load as 0, so a module that fails to register the name ends in
        // null rather than another load.
        return ZarnIO_find_layer(name, static_cast<SSize_t>(n), 0);
    }
    ZarnIO_debug("Cannot find %.*s\n", ilen, name);
    return nullptr;
}

// ---------------------------------------------------------------- specifications

namespace {

bool S_is_separator(char c) {
    return c == ':' || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool S_is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool S_is_name_char(char c) { return S_is_name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

extern "C" int ZarnIO_parse_layers(ZarnIO_list* list, const char* names) {
    // Returns 0 on success, also for null or blank text, and -1 on failure. Entries pushed before
    // a failure stay in the list, which the caller has to drop or accept.
    if (!names) return 0;
    const char* s = names;
    for (;;) {
        while (S_is_separator(*s)) ++s;
        if (!*s) return 0;
        if (!S_is_name_start(*s)) {
            const char q = *s == '\'' ? '"' : '\'';
            Zarn_ck_warner(packWARN(WARN_LAYER),
                           "Invalid separator character %c%c%c in ZarnIO layer specification %s", q, *s, q, s);
            errno = EINVAL;
            return -1;
        }
        const char* e = s;
        while (S_is_name_char(*e)) ++e;
        const size_t llen = static_cast<size_t>(e - s);
        const char* as = nullptr;
        size_t alen = 0;
        if (*e == '(') {
            as = ++e;
            // Nested parentheses belong to the argument. For "x(a(b)c)" the depth goes 1, 2, 1, 0,
            // and the argument is the five characters "a(b)c".
            int nesting = 1;
            for (;;) {
                // An escaped character is stepped over, so "\)" does not close the list. The
                // backslash itself stays in the argument, which is copied unchanged.
                if (*e == '\\' && e[1]) {
                    e += 2;
                    continue;
                }
                // A backslash that reaches this test is the last character of the text, so the
                // closing parenthesis can't follow.
                if (!*e || *e == '\\') {
                    Zarn_ck_warner(packWARN(WARN_LAYER), "Argument list not closed for ZarnIO layer \"%.*s\"",
                                   static_cast<int>(strlen(s)), s);
                    return -1;
                }
                if (*e == '(') {
                    ++nesting;
                } else if (*e == ')' && --nesting == 0) {
                    break;
                }
                ++e;
            }
            alen = static_cast<size_t>(e - as);
            ++e;
        }
        const ZarnIO_layer_table* tab = ZarnIO_find_layer(s, static_cast<SSize_t>(llen), 1);
        if (!tab) {
            Zarn_ck_warner(packWARN(WARN_LAYER), "Unknown ZarnIO layer \"%.*s\"", static_cast<int>(llen), s);
            return -1;
        }
        // "x()" passes an empty string while "x" passes undef, because as is set whenever a
        // parenthesis was seen. Only the SV created here is released after the push, not the
        // shared undef.
        SV* arg = as ? Zarn_newSVpvn(as, alen) : &ZN_sv_undef;
        ZarnIO_list_push(list, tab, arg);
        if (as) SvREFCNT_dec(arg);
        s = e;
    }
}

// ---------------------------------------------------------------- default layers

extern "C" void ZarnIO_default_buffer(ZarnIO_list* list) {
    const ZarnIO_layer_table* tab = ZarnIO_find_layer("zarnio", 6, 0);
    if (!tab) tab = &ZarnIO_zarnio;
    ZarnIO_debug("Pushing %s\n", tab->name);
    ZarnIO_list_push(list, tab, &ZN_sv_undef);
}

extern "C" ZarnIO_list* ZarnIO_default_layers(void) {
    if (!ZN_def_layerlist) {
        // Under tainting the environment variable is ignored and the built-in default applies.
        const char* env = ZN_tainting ? nullptr : getenv("ZARNIO");
        ZN_def_layerlist = ZarnIO_list_alloc();
        // Registration must come before the lookups below, which search only the registry.
        for (const ZarnIO_layer_table* tab : {&ZarnIO_unix, &ZarnIO_raw, &ZarnIO_zarnio, &ZarnIO_stdio,
                                              &ZarnIO_crlf, &ZarnIO_mmap, &ZarnIO_utf8, &ZarnIO_remove,
                                              &ZarnIO_byte})
            ZarnIO_define_layer(tab);
        const ZarnIO_layer_table* unix_tab = ZarnIO_find_layer("unix", 4, 0);
        ZarnIO_list_push(ZN_def_layerlist, unix_tab ? unix_tab : &ZarnIO_unix, &ZN_sv_undef);
        if (env)
            ZarnIO_parse_layers(ZN_def_layerlist, env);
        else
            ZarnIO_default_buffer(ZN_def_layerlist);
    }
    // A failed parse of the environment is not reported to the caller, so this makes up for it. If
    // its first name is unknown, only the unix layer is in the list, and the buffering layer is
    // added to make two.
    if (ZN_def_layerlist->cur < 2) ZarnIO_default_buffer(ZN_def_layerlist);
    return ZN_def_layerlist;
}

extern "C" const ZarnIO_layer_table* ZarnIO_default_layer(IV n) {
    ZarnIO_list* list = ZarnIO_default_layers();
    // Negative indexes count from the end: with two layers, -1 becomes 1, while -3 becomes -1 and
    // falls back to the stdio table.
    if (n < 0) n += list->cur;
    if (n < 0 || n >= list->cur) return &ZarnIO_stdio;
    return list->array[n].funcs;
}

// ---------------------------------------------------------------- layers of an open

extern "C" const char* Zarn_ZarnIO_context_layers(const char* mode) {
    if (!ZN_curcop) return nullptr;
    // A mode starting with 'r' counts as input even when it is "r+", and so does a null mode.
    const bool output = mode && *mode != 'r';
    if (!(CopHINTS(ZN_curcop) & (output ? HINT_LEXICAL_IO_OUT : HINT_LEXICAL_IO_IN))) return nullptr;
    // Both keys are five characters long, which is the length passed.
    SV* layers = Zarn_refcounted_he_fetch(ZN_curcop->hints_hash, nullptr, output ? "open>" : "open<", 5, 0, 0);
    if (!layers || layers == &ZN_sv_placeholder || !SvOK(layers)) return nullptr;
    STRLEN len;
    return SvPV(layers, len);
}

extern "C" const ZarnIO_layer_table* ZarnIO_layer_from_ref(SV* sv) {
    const svtype type = SvTYPE(sv);
    if (type < SVt_PVAV) {
        // The scalar layer is not among the built-in tables registered above, so it may be loaded
        // on demand. The array, hash and code layers are found only if something has registered
        // them.
        const ZarnIO_layer_table* tab = ZarnIO_find_layer("scalar", 6, 1);
        if (!tab) Zarn_ck_warner(packWARN(WARN_LAYER), "Unknown ZarnIO layer \"scalar\"");
        return tab;
    }
    switch (type) {
        case SVt_PVAV: return ZarnIO_find_layer("Array", 5, 0);
        case SVt_PVHV: return ZarnIO_find_layer("Hash", 4, 0);
        case SVt_PVCV: return ZarnIO_find_layer("Code", 4, 0);
        default: return nullptr;
    }
}

extern "C" ZarnIO_list* ZarnIO_resolve_layers(const char* layers, const char* mode, int narg, SV** args) {
    ZarnIO_list* def = ZarnIO_default_layers();
    // Tells whether def is still the interpreter's default list, which must not be changed here,
    // or a private one this call may extend.
    bool shared = true;
    if (!ZN_zarnio) ZarnIO_stdstreams();
    // Only a reference to something unblessed selects a layer by type. With an object, or a type
    // that has no layer, the default list stays in use.
    if (narg > 0 && SvROK(args[0]) && !SvOBJECT(SvRV(args[0]))) {
        if (const ZarnIO_layer_table* tab = ZarnIO_layer_from_ref(SvRV(args[0]))) {
            def = ZarnIO_list_alloc();
            ZarnIO_list_push(def, tab, &ZN_sv_undef);
            shared = false;
        }
    }
    if (!layers || !*layers) layers = Zarn_ZarnIO_context_layers(mode);
    if (layers && *layers) {
        // Parsing appends to its list, so the shared default is cloned first; otherwise one open's
        // layers would show up in later opens.
        ZarnIO_list* list = shared ? ZarnIO_clone_list(def, nullptr) : def;
        if (ZarnIO_parse_layers(list, layers) == 0) return list;
        ZarnIO_list_free(list);
        return nullptr;
    }
    // The caller gets a reference of its own in each successful case, so it can release the result
    // without knowing whether it is the shared list.
    if (shared) ++def->refcnt;
    return def;
}

// ---------------------------------------------------------------- layer objects and listings

extern "C" SV* ZarnIO_tab_sv(const ZarnIO_layer_table* tab) {
    HV* stash = Zarn_gv_stashpvn("ZarnIO::Layer", 13, GV_ADD);
    // The object wraps the table's address as an integer, and the reference takes over the only
    // count of that new SV.
    SV* rv = Zarn_newRV_noinc(Zarn_newSViv(static_cast<IV>(reinterpret_cast<intptr_t>(tab))));
    Zarn_sv_bless(rv, stash);
    return rv;
}

extern "C" AV* ZarnIO_get_layers(ZarnIO* f) {
    AV* av = Zarn_newAV();
    if (!ZarnIOValid(f)) return av;
    // Goes from the top layer down and pushes name, argument and flags for each, so two layers
    // give six elements. An invalid stream gives an empty array.
    for (ZarnIO* cell = f; *cell; cell = ZarnIONext(cell)) {
        ZarnIOl* l = *cell;
        const ZarnIO_layer_table* tab = l->tab;
        SV* arg = tab && tab->Getarg ? tab->Getarg(cell, nullptr, 0) : nullptr;
        Zarn_av_push(av, tab && tab->name ? Zarn_newSVpv(tab->name, 0) : Zarn_newSV(0));
        Zarn_av_push(av, arg ? arg : Zarn_newSV(0));
        Zarn_av_push(av, Zarn_newSViv(static_cast<IV>(l->flags)));
    }
    return av;
}

// ---------------------------------------------------------------- natives of ZarnIO::Layer

namespace {
// The argument slots of a native call: base[0] is the first argument.
struct XsArgs {
    SV** base;
    I32 items;
};
XsArgs S_xs_args() {
    // Popping the mark consumes it, so this may run only once per native call. With mark 4 and the
    // stack pointer at slot 7, base is slot 5 and items is 3.
    const I32 mark = pop_mark();
    SV** base = ZN_stack_base + mark + 1;
    return {base, static_cast<I32>(ZN_stack_sp - ZN_stack_base - mark)};
}
}  // namespace

namespace {

void XS_ZarnIO_Layer_find(CV*) {
    XsArgs a = S_xs_args();
    if (a.items < 2) Zarn_croak("Usage class->find(name[,load])");
    STRLEN len;
    const char* name = SvPV(a.base[1], len);
    const bool load = a.items > 2 && Zarn_sv_true(a.base[2]);
    const ZarnIO_layer_table* tab = ZarnIO_find_layer(name, static_cast<SSize_t>(len), load);
    // Slot 0 held the class name and exists because at least two arguments were checked for; the
    // single result replaces it.
    a.base[0] = tab ? Zarn_sv_2mortal(ZarnIO_tab_sv(tab)) : &ZN_sv_undef;
    ZN_stack_sp = a.base;
}

void XS_ZarnIO_Layer_NoWarnings(CV*) {
    XsArgs a = S_xs_args();
    STRLEN len = 0;
    const char* text = a.items > 0 ? SvPV(a.base[0], len) : "";
    ZarnIO_debug("warning:%s\n", text);
    // Leaves the stack just below the first argument, which returns an empty list.
    ZN_stack_sp = a.base - 1;
}

}  // namespace

extern "C" void Zarn_boot_core_ZarnIO(void) {
    static const char file[] = "zarnio";
    Zarn_newXS("ZarnIO::Layer::find", XS_ZarnIO_Layer_find, file);
    // This name must match the hook string in S_load_layer_module, which looks the native up to
    // silence warnings during a load.
    Zarn_newXS("ZarnIO::Layer::NoWarnings", XS_ZarnIO_Layer_NoWarnings, file);
}
