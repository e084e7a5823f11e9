// Debug-trace entry points.  The interpreter is built without internal
// debugging support, so the trace functions that the debugging run loop and
// the tracing pattern engine call are kept but do nothing; only the
// argument-stack printer writes its prefix.
#include <cstdarg>

#include "compile/cop.h"
#include "interp/dump.h"
#include "interp/interp.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "io/zarnio.h"

extern "C" void Zarn_deb(const char* /*pat*/, ...) {}

extern "C" void Zarn_vdeb(const char* /*pat*/, va_list* /*args*/) {}

extern "C" I32 Zarn_debstackptrs(void) { return 0; }

extern "C" I32 Zarn_deb_stack_all(void) { return 0; }

// Prints the stack entries between two marks; nothing in this build.
namespace {

void S_deb_stack_n(SV** /*stack_base*/, I32 /*stack_min*/, I32 /*stack_max*/, I32 /*mark_min*/,
                          I32 /*mark_max*/) {}

}  // namespace

// Bit of ZN_debug that asks for traces inside the debugger's own package.
constexpr U32 DEBUG_IN_DB_PACKAGE = 0x80000;

extern "C" I32 Zarn_debstack(void) {
    if (ZN_curcop && ZN_debstash && CopSTASH(ZN_curcop) == ZN_debstash && !(ZN_debug & DEBUG_IN_DB_PACKAGE))
        return 0;
    ZarnIO_puts(Zarn_ZarnIO_stderr(), "    =>  ");
    // This build keeps no per-segment mark offset: the marks are counted
    // from the start of the mark stack.
    const I32 marks = ZN_markstack && ZN_markstack_ptr ? static_cast<I32>(ZN_markstack_ptr - ZN_markstack) : 0;
    const I32 items = ZN_stack_base && ZN_stack_sp ? static_cast<I32>(ZN_stack_sp - ZN_stack_base) : 0;
    S_deb_stack_n(ZN_stack_base, 0, items, 0, marks);
    return 0;
}
