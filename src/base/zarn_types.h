// Basic scalar types of the interpreter and forward declarations of every
// record that crosses a component boundary.  Every component header starts
// from this one, so the records can point at each other before their own
// headers are included.
#ifndef ZARN_TYPES_H
#define ZARN_TYPES_H

#if !defined(ZARN_CORE) && !defined(ZARN_H)
#error "a header of the interpreter's layers: extension modules include zarn.h, xsub.h and the xs_ headers"
#endif

// Marks a function that several source files of the interpreter share but
// that is not part of its interface: it is not exported to modules.
#define ZARN_INTERNAL __attribute__((visibility("hidden")))

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

typedef int8_t I8;
typedef uint8_t U8;
typedef int16_t I16;
typedef uint16_t U16;
typedef int32_t I32;
typedef uint32_t U32;
typedef int64_t I64;
typedef uint64_t U64;
typedef int64_t IV;    // the interpreter's signed integer
typedef uint64_t UV;   // the interpreter's unsigned integer
typedef double NV;     // the interpreter's float
typedef size_t STRLEN; // string lengths
typedef ssize_t SSize_t;
typedef size_t Size_t;
typedef off_t Off_t;    // 64-bit file offsets

static_assert(sizeof(IV) == 8 && sizeof(UV) == 8 && sizeof(NV) == 8, "LP64 model");
static_assert(sizeof(void*) == 8, "LP64 model");

#define IV_MAX INT64_MAX
#define IV_MIN INT64_MIN
#define UV_MAX UINT64_MAX
#define I32_MAX INT32_MAX
#define I32_MIN INT32_MIN
#define U32_MAX UINT32_MAX

// Values (heads and the aggregate kinds that share the head layout).
struct sv;
typedef struct sv SV;
typedef struct sv AV;
typedef struct sv HV;
typedef struct sv CV;
typedef struct sv GV;
typedef struct sv IO;
typedef struct sv REGEXP;

// Hash storage, shared keys, hints chain.
struct he;
typedef struct he HE;
struct hek;
typedef struct hek HEK;
struct hv_aux;
typedef struct hv_aux HV_AUX;
struct refcounted_he;
typedef struct refcounted_he RHE;
struct ptr_tbl;
typedef struct ptr_tbl PTR_TABLE;

// Symbol tables, method resolution, overloading, magic.
struct gp;
typedef struct gp GP;
struct mro_meta;
typedef struct mro_meta MRO_META;
struct mro_alg;
typedef struct mro_alg MRO_ALG;
struct amg_table;
typedef struct amg_table AMG_TABLE;
struct magic;
typedef struct magic MAGIC;
struct magic_vtbl;
typedef struct magic_vtbl MAGIC_VTBL;

// Ops, pads, the compiler.
struct op;
typedef struct op OP;
struct cop;
typedef struct cop COP;
struct pmop;
typedef struct pmop PMOP;
typedef struct sv PADLIST;  // a pad list is an array value
struct parser_state;

// Control flow and stacks.
struct jmpenv;
typedef struct jmpenv JMPENV;
struct block_context;
typedef struct block_context BlockContext;
struct stackinfo;
typedef struct stackinfo StackInfo;

// Pattern engine.
struct regexp_engine;
typedef struct regexp_engine reg_engine;

// Layered I/O.
struct zarnio_layer;
typedef struct zarnio_layer ZarnIOl;
typedef ZarnIOl* ZarnIO;
struct zarnio_layer_table;
typedef struct zarnio_layer_table ZarnIO_layer_table;
struct zarnio_list;
typedef struct zarnio_list ZarnIO_list;

// Run function of an op and check function of an op type.
typedef OP* (*Zarn_ppaddr_t)(void);
typedef OP* (*Zarn_check_t)(OP*);

// A native function (sub implemented in C++): receives the code value.
typedef void (*XSUBADDR_t)(CV*);

#endif
