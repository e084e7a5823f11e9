// Third unit of Devel::Shimkit: a parser stand-in that warns on every use,
// and a native catch point over the interpreter's chain of catch points.
#include <source_location>

#include "zarn.h"
#include "xsub.h"
#include "shimkit.h"

namespace {

constexpr char UNIT_FILE[] = "module3.cpp";

// Absorbs parser-field accesses made while nothing is being compiled.
parser_state DSHK_dummy_ZN_parser;

// One access to a field of the current parser record, or of the stand-in
// (with a warning naming this unit and the line of the access).
template <class T>
T& parser_field(T parser_state::*field, std::source_location where = std::source_location::current()) {
    parser_state* parser = ZN_parser;
    if (parser) return parser->*field;
    Zarn_warn("warning: dummy ZN_bufptr used in %s:%d", UNIT_FILE, static_cast<int>(where.line()));
    return DSHK_dummy_ZN_parser.*field;
}

void throws_exception(int flag) {
    if (flag) Zarn_croak("boo\n");
}

}  // namespace

extern "C" void call_newCONSTSUB_3(void) {
    Zarn_newCONSTSUB(Zarn_gv_stashpv("Devel::Shimkit", 0), "test_value_3", Zarn_newSViv(3));
}

extern "C" U32 get_ZN_signals_3(void) { return ZN_signals; }

// Five separate accesses to the buffer position.
extern "C" int dummy_parser_warning(void) {
    char* pos = parser_field(&parser_state::read_pos);
    char** where = &parser_field(&parser_state::read_pos);
    (void)where;
    parser_field(&parser_state::read_pos) = pos;
    where = &parser_field(&parser_state::read_pos);
    where = &parser_field(&parser_state::read_pos);
    return where != nullptr;
}

// Runs throws_exception under a catch point of its own: records in
// $Devel::Shimkit::exception_caught whether a jump came through, and passes
// any jump on to the enclosing catch point unchanged.
extern "C" int exception(int throw_e) {
    SV* caught = Zarn_get_sv("Devel::Shimkit::exception_caught", 0);
    if (!caught) caught = Zarn_get_sv("Devel::Shimkit::exception_caught", GV_ADD);
    return Zarn_jmpenv_catch([&](JMPENV& env, int code) -> int {
        if (code == JMP_FIRST) {
            throws_exception(throw_e);
            Zarn_jmpenv_pop(&env);
            Zarn_sv_setiv(caught, 0);
            return 42;
        }
        Zarn_jmpenv_pop(&env);
        Zarn_sv_setiv(caught, 1);
        Zarn_jmpenv_jump(code);
    });
}
