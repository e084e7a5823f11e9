// Second unit of Devel::Shimkit: reaches the parser record with no stand-in,
// so touching a parser field while nothing is being compiled is a panic.
#include <source_location>

#include "zarn.h"
#include "xsub.h"
#include "shimkit.h"

namespace {

constexpr char UNIT_FILE[] = "module2.cpp";

// One access to a field of the current parser record.
template <class T>
T& parser_field(T parser_state::*field, std::source_location where = std::source_location::current()) {
    parser_state* parser = ZN_parser;
    if (!parser) Zarn_croak("panic: ZN_parser == NULL in %s:%d", UNIT_FILE, static_cast<int>(where.line()));
    return parser->*field;
}

}  // namespace

extern "C" void call_newCONSTSUB_2(void) {
    Zarn_newCONSTSUB(Zarn_gv_stashpv("Devel::Shimkit", 0), "test_value_2", Zarn_newSViv(2));
}

extern "C" U32 get_ZN_signals_2(void) { return ZN_signals; }

// Reads the statement line and writes it back, each access afresh.
extern "C" int no_dummy_parser_vars(int check) {
    if (check && !ZN_parser) return 0;
    const U32 line = parser_field(&parser_state::statement_line);
    U32* where = &parser_field(&parser_state::statement_line);
    (void)where;
    parser_field(&parser_state::statement_line) = line;
    return 1;
}
