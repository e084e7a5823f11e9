// Guard against running out of machine stack.  Script code that re-enters
// the run loop from native code (overloading, DESTROY, tie methods, sort
// comparators, calls from native code), the recursive walks of the
// compiler and those of native modules (dumping, serialising) use the
// machine stack for every level, so they ask here first and die with a
// clear message while there is still room to unwind.  Modules reach
// c_stack_low (Zarn_stack_guard_low) through the module face and die with their own message.
#ifndef ZARN_STACK_GUARD_H
#define ZARN_STACK_GUARD_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

// The die messages of the two kinds of depth.
inline constexpr const char* STACK_MSG_RECURSION = "Recursion too deep: out of C stack";
inline constexpr const char* STACK_MSG_NESTING = "Program nested too deeply: out of C stack";

// True when the stack left below the caller's frame is less than the reserve
// kept for dying and unwinding.  Cheap: one comparison after the first call.
extern "C" bool Zarn_stack_guard_low();
inline bool c_stack_low() { return Zarn_stack_guard_low(); }

// Dies with the message when the stack is low.
void c_stack_check(const char* message);


#endif
