// I18N::Langinfo: pieces of locale information from the system's
// nl_langinfo, and the names of its item codes through a lookup by name
// length.  The item codes are this platform's own values.
#include <langinfo.h>

#include <cstring>

#include "zarn.h"
#include "xsub.h"

namespace {

constexpr char MODULE_FILE[] = "Langinfo.cpp";
constexpr char MODULE_VERSION[] = "0.03";
constexpr char PACKAGE[] = "I18N::Langinfo";

// ---------------------------------------------------------------- calling frame
struct XsFrame {
    SV** args;
    I32 items;
};

XsFrame xs_frame() {
    const I32 mark = pop_mark();
    SV** args = ZN_stack_base + mark + 1;
    return {args, static_cast<I32>(ZN_stack_sp - ZN_stack_base) - mark};
}

// The calling op's pad target when it has one, else a new mortal.
SV* xs_target() {
    const OP* op = ZN_op;
    if (op && (op->op_private & OPpENTERSUB_HASTARG) && ZN_curpad) return ZN_curpad[op->targ];
    return Zarn_sv_newmortal();
}

// ---------------------------------------------------------------- constant lookup
enum LookupResult : int { NOT_FOUND = 1, NOT_DEFINED = 2, FOUND_IV = 3 };

struct ItemName {
    const char* name;
    STRLEN len;
    IV value;
};

constexpr STRLEN name_length(const char* s) {
    STRLEN n = 0;
    while (s[n]) ++n;
    return n;
}

constexpr ItemName item(const char* name, nl_item value) { return {name, name_length(name), value}; }

// Grouped by name length, shortest first; every name is defined here.
constexpr ItemName ITEMS[] = {
    item("ERA", ERA),
    item("DAY_1", DAY_1), item("DAY_2", DAY_2), item("DAY_3", DAY_3), item("DAY_4", DAY_4),
    item("DAY_5", DAY_5), item("DAY_6", DAY_6), item("DAY_7", DAY_7),
    item("MON_1", MON_1), item("MON_2", MON_2), item("MON_3", MON_3), item("MON_4", MON_4),
    item("MON_5", MON_5), item("MON_6", MON_6), item("MON_7", MON_7), item("MON_8", MON_8),
    item("MON_9", MON_9), item("D_FMT", D_FMT), item("T_FMT", T_FMT), item("NOSTR", NOSTR),
    item("MON_10", MON_10), item("MON_11", MON_11), item("MON_12", MON_12),
    item("YESSTR", YESSTR), item("AM_STR", AM_STR), item("PM_STR", PM_STR), item("NOEXPR", NOEXPR),
    item("ABDAY_1", ABDAY_1), item("ABDAY_2", ABDAY_2), item("ABDAY_3", ABDAY_3),
    item("ABDAY_4", ABDAY_4), item("ABDAY_5", ABDAY_5), item("ABDAY_6", ABDAY_6),
    item("ABDAY_7", ABDAY_7),
    item("ABMON_1", ABMON_1), item("ABMON_2", ABMON_2), item("ABMON_3", ABMON_3),
    item("ABMON_4", ABMON_4), item("ABMON_5", ABMON_5), item("ABMON_6", ABMON_6),
    item("ABMON_7", ABMON_7), item("ABMON_8", ABMON_8), item("ABMON_9", ABMON_9),
    item("THOUSEP", THOUSEP), item("D_T_FMT", D_T_FMT), item("CODESET", CODESET),
    item("YESEXPR", YESEXPR),
    item("ABMON_10", ABMON_10), item("ABMON_11", ABMON_11), item("ABMON_12", ABMON_12),
    item("CRNCYSTR", CRNCYSTR),
    item("RADIXCHAR", RADIXCHAR), item("ERA_D_FMT", ERA_D_FMT), item("ERA_T_FMT", ERA_T_FMT),
    item("T_FMT_AMPM", T_FMT_AMPM), item("ALT_DIGITS", ALT_DIGITS),
    item("ERA_D_T_FMT", ERA_D_T_FMT),
};
constexpr size_t ITEM_COUNT = sizeof ITEMS / sizeof ITEMS[0];
static_assert(ITEM_COUNT == 57);

constexpr STRLEN MAX_NAME = 11;

// Per name length: the byte position that tells the names of that length
// apart (0 where only one name has the length), and where they lie in ITEMS.
struct LengthGroup {
    size_t first = 0;
    size_t count = 0;
    STRLEN position = 0;
};

constexpr STRLEN SEPARATING_POSITION[MAX_NAME + 1] = {0, 0, 0, 0, 0, 4, 0, 6, 7, 4, 7, 0};

constexpr auto make_groups() {
    struct {
        LengthGroup by_length[MAX_NAME + 1];
    } table{};
    for (size_t i = 0; i < ITEM_COUNT; ++i) {
        LengthGroup& g = table.by_length[ITEMS[i].len];
        if (g.count == 0) g.first = i;
        ++g.count;
    }
    for (STRLEN len = 0; len <= MAX_NAME; ++len) table.by_length[len].position = SEPARATING_POSITION[len];
    return table;
}
constexpr auto GROUPS = make_groups();

// The table must be grouped by length, and each separating position must
// lie inside the names it separates.
constexpr bool groups_are_sound() {
    for (size_t i = 1; i < ITEM_COUNT; ++i)
        if (ITEMS[i].len < ITEMS[i - 1].len) return false;
    for (STRLEN len = 0; len <= MAX_NAME; ++len)
        if (GROUPS.by_length[len].count != 0 && GROUPS.by_length[len].position >= len) return false;
    return true;
}
static_assert(groups_are_sound());

// Looks a name up by its exact bytes; writes *value only on FOUND_IV.
LookupResult constant(const char* name, STRLEN len, IV* value) {
    if (len > MAX_NAME || GROUPS.by_length[len].count == 0) return NOT_FOUND;
    const LengthGroup& g = GROUPS.by_length[len];
    const char key = name[g.position];
    for (size_t i = g.first; i < g.first + g.count; ++i) {
        const ItemName& candidate = ITEMS[i];
        if (candidate.name[g.position] != key || std::memcmp(candidate.name, name, len) != 0) continue;
        *value = candidate.value;
        return FOUND_IV;
    }
    return NOT_FOUND;
}

// constant(sv): (undef, value) for a known name, else one message string.
void XS_I18N__Langinfo_constant(CV* cv) {
    const XsFrame f = xs_frame();
    if (f.items != 1) Zarn_croak_xs_usage(cv, "sv");
    SV* target = xs_target();
    STRLEN len = 0;
    const char* name = SvPV(f.args[0], len);
    IV value = 0;
    const int code = constant(name, len, &value);
    SV** sp = f.args - 1;
    switch (code) {
    case NOT_FOUND:
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(Zarn_newSVpvf("%s is not a valid I18N::Langinfo macro", name));
        break;
    case NOT_DEFINED:
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(
            Zarn_newSVpvf("Your vendor has not defined I18N::Langinfo macro %s, used", name));
        break;
    case FOUND_IV:
        sp = stack_extend(sp, 2);
        *++sp = &ZN_sv_undef;
        Zarn_sv_setiv_mg(target, value);
        *++sp = target;
        break;
    default:
        sp = stack_extend(sp, 1);
        *++sp = Zarn_sv_2mortal(Zarn_newSVpvf(
            "Unexpected return type %d while processing I18N::Langinfo macro %s, used", code, name));
        break;
    }
    ZN_stack_sp = sp;
}

// langinfo(code): the system's text for the item, or undef for a null answer.
void XS_I18N__Langinfo_langinfo(CV* cv) {
    const XsFrame f = xs_frame();
    if (f.items != 1) Zarn_croak_xs_usage(cv, "code");
    const char* text = nl_langinfo(static_cast<nl_item>(SvIV(f.args[0])));
    SV** sp = stack_extend(f.args - 1, 1);
    sp[1] = text ? Zarn_sv_2mortal(Zarn_newSVpv(text, 0)) : &ZN_sv_undef;
    ZN_stack_sp = sp + 1;
}


// The bootstrap parameter, else $XS_VERSION when defined, else $VERSION,
// must equal the version this half was built as.
void check_version(SV** args, I32 items, const char* package) {
    xs_version_bootcheck(items >= 2 ? args[1] : nullptr, package, MODULE_VERSION);
}

}  // namespace

extern "C" void boot_I18N__Langinfo(CV* cv) {
    (void)cv;
    const XsFrame f = xs_frame();
    STRLEN len = 0;
    const char* package = f.items > 0 ? SvPV(f.args[0], len) : PACKAGE;
    check_version(f.args, f.items, package);
    Zarn_newXS_flags("I18N::Langinfo::constant", XS_I18N__Langinfo_constant, MODULE_FILE, "$", 0);
    Zarn_newXS_flags("I18N::Langinfo::langinfo", XS_I18N__Langinfo_langinfo, MODULE_FILE, "$", 0);
    if (ZN_unitcheckav) Zarn_call_list(ZN_scopestack_ix, ZN_unitcheckav);
    SV** sp = stack_extend(f.args - 1, 1);
    sp[1] = &ZN_sv_yes;
    ZN_stack_sp = sp + 1;
}
