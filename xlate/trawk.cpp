// trawk: the op array, the awk lexer and the command-line driver.
#include "trawk.h"
#include "grammar.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------- op array

OPCELL ops[OPSMAX];
// Cell 0 is left unused, so that index 0 can stand for "no op"; bl, rememberargs, fixfargs and
// fixrargs test for it.
int mop = 1;
int root;
// Array names are entered here with a trailing "[]" by numary.
HASH *symtab;
// Holds two kinds of key: a parameter's name, with "" or "*" as its value, and "function:position"
// for a parameter that is passed by reference. See rememberargs, aryrefarg, fixfargs and fixrargs.
HASH *curarghash;

const char *const opname[OPTYPES] = {
    "0",       "PROG",    "JUNK",    "HUNKS",    "RANGE",     "PAT",     "HUNK",     "PPAREN",
    "PANDAND", "POROR",   "PNOT",    "CPAREN",   "CANDAND",   "COROR",   "CNOT",     "RELOP",
    "RPAREN",  "MATCHOP", "MPAREN",  "CONCAT",   "ASSIGN",    "ADD",     "SUBTRACT", "MULT",
    "DIV",     "MOD",     "POSTINCR", "POSTDECR", "PREINCR",  "PREDECR", "UMINUS",   "UPLUS",
    "PAREN",   "GETLINE", "SPRINTF", "SUBSTR",   "STRING",    "SPLIT",   "SNEWLINE", "INDEX",
    "NUM",     "STR",     "VAR",     "FLD",      "NEWLINE",   "COMMENT", "COMMA",    "SEMICOLON",
    "SCOMMENT", "STATES", "STATE",   "PRINT",    "PRINTF",    "BREAK",   "NEXT",     "EXIT",
    "CONTINUE", "REDIR",  "IF",      "WHILE",    "FOR",       "FORIN",   "VFLD",     "BLOCK",
    "REGEX",   "LENGTH",  "LOG",     "EXP",      "SQRT",      "INT",     "DO",       "POW",
    "SUB",     "GSUB",    "MATCH",   "USERFUN",  "USERDEF",   "CLOSE",   "ATAN2",    "SIN",
    "COS",     "RAND",    "SRAND",   "DELETE",   "SYSTEM",    "COND",    "RETURN",   "DEFINED",
    "STAR",    "89",
};

// Appends the header of an op with n operand cells and returns its index.
static int S_op_header(int type, int n) {
    if (type > 255)
        Myfatal("type > 255 (%d)\n", type);
    // Tested before anything is written, so that the header and its n operands fit as a whole.
    if (mop + n >= OPSMAX - 1)
        Myfatal("Recompile trawk with larger OPSMAX\n");
    int node = mop;
    // The header packs the type into the low 8 bits and the operand count above them: type 3 with
    // two operands is 3 + 2 * 256 = 515. This is why a type may not exceed 255.
    ops[mop++].ival = type + 256 * n;
    return node;
}

static int S_oper(int type, std::initializer_list<int> args) {
    int node = S_op_header(type, static_cast<int>(args.size()));
    for (int a : args)
        ops[mop++].ival = a;
    return node;
}

int oper0(int type) { return S_oper(type, {}); }
int oper1(int type, int a1) { return S_oper(type, {a1}); }
int oper2(int type, int a1, int a2) { return S_oper(type, {a1, a2}); }
int oper3(int type, int a1, int a2, int a3) { return S_oper(type, {a1, a2, a3}); }
int oper4(int type, int a1, int a2, int a3, int a4) { return S_oper(type, {a1, a2, a3, a4}); }
int oper5(int type, int a1, int a2, int a3, int a4, int a5) {
    return S_oper(type, {a1, a2, a3, a4, a5});
}

// A length of 0 means "up to the NUL", which is also right for an empty text. A nonzero n takes a
// piece out of a longer line, as with the two bytes of "+=". The op owns the copy until
// free_op_texts releases it.
int string(const char *text, int n) {
    if (n == 0)
        n = static_cast<int>(strlen(text));
    int node = S_op_header(OSTRING, 1);
    char *copy = static_cast<char *>(safemalloc(n + 1));
    memcpy(copy, text, n);
    copy[n] = '\0';
    ops[mop++].cval = copy;
    return node;
}

// Makes a block of a statement without nesting one block in another. A block that already has its
// second operand is kept and optnl is dropped; one with a single operand is rebuilt around the
// same body with optnl added. No statement gives 0.
int bl(int stmt, int optnl) {
    if (!stmt)
        return 0;
    if (op_type(stmt) == OBLOCK) {
        if (op_len(stmt) >= 2)
            return stmt;
        return oper2(OBLOCK, op_arg(stmt, 1), optnl);
    }
    return oper2(OBLOCK, stmt, optnl);
}

// The name of a STRING op as the generator spells it.
static std::string S_name(int op, int level = 0) {
    int n;
    // The record that walk returns belongs to the caller, so its text is copied out before the
    // record goes back to the free list.
    STRBUF *s = walk(0, level, op, &n, 0);
    std::string name = str_get(s);
    str_free(s);
    return name;
}

// Returns the op unchanged, so that the call can be wrapped around an operand while it is being
// built.
int numary(int op) {
    std::string key = S_name(op) + "[]";
    hstore(symtab, key.c_str(), str_make("1"));
    return op;
}

// First step in finding parameters passed by reference: enters the names of a parameter list with
// an empty value. While the body is parsed, aryrefarg turns the value of a name used as an array
// into "*"; fixfargs then collects these marks, and fixrargs applies them to calls.
int rememberargs(int op) {
    NestGuard nesting;
    if (!op)
        return op;
    switch (op_type(op)) {
    case OCOMMA:
        // The items of a comma list are operands 1 and 3; operand 2 is not part of the list proper
        // and is passed over here, in fixfargs and in fixrargs.
        rememberargs(op_arg(op, 1));
        rememberargs(op_arg(op, 3));
        break;
    case OVAR:
        hstore(curarghash, op_text(op_arg(op, 1)), str_make(""));
        break;
    default:
        Myfatal("panic: unknown argument type %d, line %d\n", op_type(op), line);
    }
    return op;
}

int aryrefarg(int op) {
    if (op_type(op) != OSTRING)
        Myfatal("panic: aryrefarg %d, line %d\n", op_type(op), line);
    // A name that is not in the table is no parameter and is left alone.
    if (STRBUF *val = hfetch(curarghash, op_text(op)))
        str_set(val, "*");
    return op;
}

// The key for parameter pos of a function, as "f:1" for the second one of f. The digits after its
// last colon keep it apart from the parameter names in the same table, which do not start with a
// digit.
static std::string S_argkey(const char *name, int pos) {
    return std::string(name) + ":" + std::to_string(pos);
}

// Changes an op's type in place and keeps its operand count, on which stepping from op to op
// depends.
static void S_set_type(int op, int type) { ops[op].ival = type + 256 * op_len(op); }

// Numbers the parameters from left to right and returns the position after the last one handled,
// which the right half of a comma list continues from. For f(a, b) started at 0 with b marked "*",
// a moves pos to 1 and b becomes an OSTAR op with "f:1" stored for fixrargs.
int fixfargs(int name, int params, int pos) {
    NestGuard nesting;
    if (!params)
        return pos;
    switch (op_type(params)) {
    case OCOMMA:
        pos = fixfargs(name, op_arg(params, 1), pos);
        return fixfargs(name, op_arg(params, 3), pos);
    case OVAR: {
        STRBUF *val = hfetch(curarghash, op_text(op_arg(params, 1)));
        if (val && strcmp(str_get(val), "*") == 0) {
            // The mark is taken back because the table is shared by the functions of a program;
            // left in place, it would also apply to a later parameter of the same name.
            str_set(val, "");
            S_set_type(params, OSTAR);
            std::string key = S_argkey(op_text(name), pos);
            hstore(curarghash, key.c_str(), str_make("*"));
            fprintf(stderr, "Adding %s\n", key.c_str());
        }
        return pos + 1;
    }
    default:
        Myfatal("panic: unknown argument type %d, arg %d, line %d\n", op_type(params), pos + 1,
                line);
    }
}

// The counterpart of fixfargs for a call: it counts the arguments in the same order, so the
// positions agree. It relies on the "name:position" keys being stored already; without a key the
// argument is left as it is.
int fixrargs(const char *name, int args, int pos) {
    NestGuard nesting;
    if (!args)
        return pos;
    if (op_type(args) == OCOMMA) {
        pos = fixrargs(name, op_arg(args, 1), pos);
        return fixrargs(name, op_arg(args, 3), pos);
    }
    std::string key = S_argkey(name, pos);
    STRBUF *val = hfetch(curarghash, key.c_str());
    if (val && strcmp(str_get(val), "*") == 0) {
        int t = op_type(args);
        // Passing by reference needs a name. OSTAR is accepted as well, for an argument that is
        // itself a parameter passed by reference and was changed before.
        if (t != OVAR && t != OSTAR)
            Myfatal("Can't pass expression by reference as arg %d of %s\n", pos + 1, name);
        S_set_type(args, OSTAR);
    }
    return pos + 1;
}

// A file or command named by anything but a plain literal is opened at run time.
void fancy_open_check(int op) {
    // Compares type and operand count at once: the header of an OSTR op with exactly one operand.
    if (ops[op].ival != OSTR + 256)
        do_fancy_opens = 1;
}

// ---------------------------------------------------------------- lexer

STRBUF *linestr;
// The next unread byte of linestr. yylex starts here and S_token stores where it stopped, so
// linestr must not be changed between tokens without setting this again.
char *bufptr;
STRBUF *Str;
FILE *rsfp;
int line;
const char *filename = "-";
const char *myname = "trawk";
// Nonzero where a term may begin. It decides whether a slash opens a regular expression or
// divides, so each token must leave it right for the next one.
int32_t expectterm = 1;
// The token for a plain name, chosen by yylex just before name_token returns it.
int idtype;

// From here to namelist: what the options and the lexer find out about the program. The values
// outlive a run, so whatever is added here must also be cleared in trawk_reset.
int do_split, split_to_array, do_chop, need_entire, maxfld, absmaxfld;
int saw_FS, const_FS, saw_RS, saw_OFS, saw_ORS, saw_line_op;
int do_fancy_opens, do_opens, lval_field, in_begin = 1, old_awk;
int fswitch;
int saw_bare_pattern;
int saw_ENVIRON;
std::map<std::string, std::string> renamed;
const char *namelist;

void yyerror(const char *message) {
    // The parser reports an exhausted stack in words of its own.
    if (strcmp(message, "memory exhausted") == 0)
        message = "yacc stack overflow";
    // Prints and returns; the lexer also uses it for a mere warning. Translation stops when
    // yyparse reports failure.
    fprintf(stderr, "%s in file %s at line %d\n", message, filename, line);
}

static bool S_is_name_byte(int c) { return isalnum(c) || c == '_'; }

static char *S_line_end(char *s) { return s + strlen(s); }

// Takes the digits as text and does not convert them, so the number keeps its spelling. The result
// goes to yylval and the return value points past the number.
char *scannum(char *s) {
    std::string num;
    while (isdigit(static_cast<unsigned char>(*s)))
        num += *s++;
    if (*s == '.') {
        // A point without digits after it is skipped and not copied: "12." becomes "12".
        if (isdigit(static_cast<unsigned char>(s[1]))) {
            num += *s++;
            while (isdigit(static_cast<unsigned char>(*s)))
                num += *s++;
        } else {
            s++;
        }
    }
    // An e belongs to the number only when a sign or a digit follows: "1.5e+3" is taken whole,
    // while "3em" gives 3 and leaves "em" for the next token.
    if ((*s == 'e' || *s == 'E') &&
        (s[1] == '+' || s[1] == '-' || isdigit(static_cast<unsigned char>(s[1])))) {
        num += *s++;
        if (*s == '+' || *s == '-')
            num += *s++;
        while (isdigit(static_cast<unsigned char>(*s)))
            num += *s++;
    }
    yylval = string(num.c_str(), static_cast<int>(num.size()));
    return s;
}

[[noreturn]] static void S_pattern_unterminated() {
    Myfatal("Search pattern not terminated:\n%s", str_get(linestr));
}

// Copies the pattern between the slashes into a STRING op and returns the byte after the closing
// slash. A pattern must end on its own line.
char *scanpat(char *s) {
    if (*s != '/')
        Myfatal("Search pattern not found:\n%s", str_get(linestr));
    std::string pat;
    for (s++; *s != '/'; s++) {
        if (!*s || *s == '\n')
            S_pattern_unterminated();
        if (*s == '\\') {
            pat += *s;
            // These three are taken together with their backslash, as otherwise the loop would see
            // the slash as the end, the second backslash as a new escape or the bracket as the
            // start of a class. Other escaped bytes are copied by the next round.
            if (s[1] == '/' || s[1] == '\\' || s[1] == '[')
                pat += *++s;
            continue;
        }
        // Inside a class a slash does not end the pattern, so the class has a loop of its own.
        if (*s == '[') {
            pat += *s++;
            for (;; s++) {
                if (!*s || *s == '\n')
                    S_pattern_unterminated();
                if (*s == '\\' && s[1] && s[1] != '\n') {
                    pat += *s++;
                    pat += *s;
                    continue;
                }
                if (*s == ']') {
                    pat += *s;
                    break;
                }
                // A slash is escaped because it would end the pattern in the output, and so is a
                // hyphen just before the closing bracket: [a/b-] becomes [a\/b\-].
                if (*s == '/' || (*s == '-' && s[1] == ']'))
                    pat += '\\';
                pat += *s;
            }
            // The closing bracket is stored and s still stands on it; the outer loop's s++ steps
            // over it.
            continue;
        }
        pat += *s;
    }
    yylval = string(pat.c_str(), static_cast<int>(pat.size()));
    return s + 1;
}

namespace {

enum KwFlag : unsigned { KW_LINE_OP = 1, KW_TERM_NEXT = 2, KW_FANCY = 4 };

// The value is stored in yylval for the two built-in tokens alone; for other words it has no
// effect.
struct Keyword {
    const char *word;
    int token;
    int value;
    unsigned flags;
};

constexpr Keyword keywords[] = {
    {"BEGIN", TK_BEGIN, 0, 0},       {"END", TK_END, 0, 0},
    {"break", TK_BREAK, 0, 0},       {"continue", TK_CONTINUE, 0, 0},
    {"do", TK_DO, 0, 0},             {"delete", TK_DELETE, 0, 0},
    {"else", TK_ELSE, 0, 0},         {"exit", TK_EXIT, 0, KW_LINE_OP},
    {"for", TK_FOR, 0, 0},           {"function", TK_FUNCTION, 0, 0},
    {"getline", TK_GETLINE, 0, 0},   {"gsub", TK_GSUB, 0, 0},
    {"if", TK_IF, 0, 0},             {"in", TK_IN, 0, 0},
    {"index", TK_INDEX, 0, 0},       {"match", TK_MATCH, 0, 0},
    {"next", TK_NEXT, 0, KW_LINE_OP}, {"print", TK_PRINT, 0, 0},
    {"printf", TK_PRINTF, 0, 0},     {"return", TK_RETURN, 0, 0},
    {"sub", TK_SUB, 0, 0},           {"substr", TK_SUBSTR, 0, 0},
    {"split", TK_SPLIT, 0, KW_TERM_NEXT}, {"while", TK_WHILE, 0, 0},
    {"atan2", TK_BUILTINN, OATAN2, 0}, {"length", TK_BUILTIN1, OLENGTH, 0},
    {"log", TK_BUILTIN1, OLOG, 0},   {"exp", TK_BUILTIN1, OEXP, 0},
    {"sqrt", TK_BUILTIN1, OSQRT, 0}, {"int", TK_BUILTIN1, OINT, 0},
    {"close", TK_BUILTIN1, OCLOSE, KW_FANCY}, {"sin", TK_BUILTIN1, OSIN, 0},
    {"cos", TK_BUILTIN1, OCOS, 0},   {"rand", TK_BUILTIN1, ORAND, 0},
    {"srand", TK_BUILTIN1, OSRAND, 0}, {"system", TK_BUILTIN1, OSYSTEM, 0},
};

// Names that are words of Zarn, or special to it; an awk name spelled so
// is moved to the package awk, which no other awk name can reach.
constexpr const char *reserved[] = {
    "chdir", "crypt", "chop", "chmod", "chown", "die", "elsif", "eq", "eval", "eof", "each",
    "exec", "foreach", "format", "fork", "fh", "ge", "gt", "goto", "gmtime", "hex", "join",
    "keys", "kill", "last", "local", "lt", "le", "locatime", "link", "m", "ne", "open", "ord",
    "oct", "push", "pop", "reset", "redo", "rename", "s", "shift", "select", "seek", "stat",
    "study", "sleep", "symlink", "sort", "tr", "tell", "time", "times", "until", "unless",
    "umask", "unshift", "unlink", "utime", "values", "write", "wait", "x", "y",
    // the interpreter's own variables and handles, always those of main
    "ENV", "INC", "STDIN", "STDOUT", "STDERR", "ARGVOUT", "_",
};

// Names the interpreter treats specially in every package (signal table,
// inheritance, overloading, blocks run at start-up, fallback and cleanup
// subroutines); moved to the package awk they also get a trailing '_'.
constexpr const char *special_everywhere[] = {
    "SIG", "ISA", "OVERLOAD", "INIT", "CHECK", "UNITCHECK", "AUTOLOAD", "DESTROY",
};

// The array is taken by reference so that N, its length, is deduced and the lists need no end
// mark.
template <size_t N> bool listed(const std::string &name, const char *const (&words)[N]) {
    for (const char *word : words)
        if (name == word)
            return true;
    return false;
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// FS = "c" at the first mention of FS in BEGIN code fixes the separator.
void note_constant_fs(const char *s) {
    while (is_blank(*s))
        s++;
    if (*s != '=')
        return;
    for (s++; is_blank(*s); s++) {
    }
    // Just one byte between the quotes qualifies: FS = ":" sets const_FS to 58, while "\t", two
    // bytes in the source, does not. A comparison with == fails here too, because its second = is
    // not a quote.
    if (s[0] == '"' && s[1] && s[1] != '\n' && s[2] == '"')
        const_FS = static_cast<unsigned char>(s[1]);
}

// The name the translation gives an awk variable, array or function (other
// than ARGV); s points just past it in the program text.
std::string variable_name(const std::string &awk_name, const char *s) {
    std::string name = awk_name;
    if (name == "ENVIRON")
        saw_ENVIRON = 1;
    if (name == "FILENAME") {
        // Returns at once and so leaves no entry in renamed, unlike the names changed below.
        return "ARGV";
    } else if (name == "FS") {
        // Only the first mention counts, and only in BEGIN code: saw_FS is still 0 then, and is
        // raised after the test.
        if (!saw_FS && in_begin)
            note_constant_fs(s);
        saw_FS++;
    } else if (name == "NF") {
        // The number of fields is known only after the record was split, so mentioning NF asks for
        // the split, into the array and with the line end removed.
        split_to_array = do_split = do_chop = 1;
    } else if (name == "ORS") {
        // From here on awk's special variables take the one-byte names under which the output
        // language keeps the same setting: OFS becomes "," and is written $, there.
        name = "\\";
        saw_ORS = 1;
    } else if (name == "OFS") {
        name = ",";
        saw_OFS = 1;
    } else if (name == "OFMT") {
        name = "#";
    } else if (name == "RS") {
        name = "/";
        saw_RS = 1;
    } else if (name == "SUBSEP") {
        name = ";";
    } else if (listed(name, reserved)) {
        // The variable time becomes awk::time. In the next branch SIG becomes awk::SIG_, because a
        // package alone does not take away its special meaning.
        name = "awk::" + name;
    } else if (listed(name, special_everywhere)) {
        name = "awk::" + name + "_";
    }
    if (name != awk_name)
        renamed[awk_name] = name;   // for NAME=value arguments
    return name;
}

// The STRING op of a name used as a variable, array or function.
int name_op(const std::string &awk_name, const char *s) {
    // ARGV skips variable_name and keeps its name; numary enters it in symtab as an array.
    if (awk_name == "ARGV")
        return numary(string("ARGV", 0));
    std::string name = variable_name(awk_name, s);
    return string(name.c_str(), static_cast<int>(name.size()));
}

// The token of a scanned name and its value; s points just past the name.
int name_token(const std::string &name, const char *s) {
    for (const Keyword &kw : keywords) {
        if (name != kw.word)
            continue;
        // KW_TERM_NEXT leaves expectterm at 0, so a slash right after the word is an operator;
        // after other keywords it opens a pattern.
        expectterm = (kw.flags & KW_TERM_NEXT) ? 0 : 1;
        if (kw.flags & KW_LINE_OP)
            saw_line_op = 1;
        if (kw.flags & KW_FANCY)
            do_fancy_opens = 1;
        if (kw.token == TK_BUILTIN1 || kw.token == TK_BUILTINN)
            yylval = kw.value;
        return kw.token;
    }
    // Not in the table because its token depends on old_awk, which is known only at run time.
    if (name == "sprintf") {
        expectterm = 1;
        return old_awk ? TK_SPRINTF_OLD : TK_SPRINTF;
    }
    // After a name a slash divides, as in a / b.
    expectterm = 0;
    yylval = name_op(name, s);
    // ARGV is a plain name even with a parenthesis right behind it; other names get the token that
    // yylex worked out from the byte after them.
    return name == "ARGV" ? TK_NAME : idtype;
}

// Scans a run of name bytes.
std::string scan_name(char *&s) {
    std::string name;
    while (S_is_name_byte(static_cast<unsigned char>(*s)))
        name += *s++;
    return name;
}

// The token of '$' and digits: $0 (written with any number of zeros) is the
// record; any other number is a field, its digits without leading zeros.
int field_token(const std::string &digits) {
    // "007" loses its zeros and becomes field 7; "00" holds nothing but zeros and is the whole
    // record.
    size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        do_chop = need_entire = 1;
        yylval = string("0", 1);
        return TK_NAME;
    }
    std::string k = digits.substr(first);
    // The length is tested first, so that std::stoll sees at most 10 digits and cannot overflow.
    if (k.size() > 10 || std::stoll(k) > FIELD_MAX)
        Myfatal("Field $%s is out of range (the highest is $%lld) in file %s at line %d\n",
                k.c_str(), static_cast<long long>(FIELD_MAX), filename, line);
    int n = static_cast<int>(std::stoll(k));
    do_split = 1;
    if (n > FIELD_VARS_MAX)
        split_to_array = 1;   // too many to give each its own variable
    else if (n > maxfld)
        maxfld = n;
    yylval = string(k.c_str(), static_cast<int>(k.size()));
    return TK_FIELD;
}

}  // namespace

// Ends a token at s; term tells whether a term may follow it.
static int S_token(char *s, int tok, int term) {
    bufptr = s;
    expectterm = term;
    return tok;
}

// Each round looks at the byte at s: "continue" goes on without a token, after blanks or a new
// line was read, and "return" hands one to the parser. Tokens with a text or an operator of their
// own leave it in yylval first.
int yylex() {
    char *s = bufptr;
    for (;;) {
        unsigned char c = static_cast<unsigned char>(*s);
        switch (c) {
        case 0:
            str_set(linestr, "");
            if (rsfp) {
                // Counted before reading, so that messages about the new line carry its number.
                line++;
                if (str_gets(linestr, rsfp)) {
                    s = linestr->str_ptr;
                    continue;
                }
                if (rsfp != stdin)
                    fclose(rsfp);
                // With no file left, later calls come straight back to the end-of-input return.
                // Standard input is not closed above.
                rsfp = nullptr;
            }
            bufptr = str_get(linestr);
            return 0;
        case ' ':
        case '\t':
            s++;
            continue;
        case '\n':
            // Moves on to the NUL, so that the next call reads a new line.
            s = S_line_end(s);
            return S_token(s, TK_NEWLINE, 1);
        case '\\':
            if (s[1] && s[1] != '\n') {
                yyerror("Ignoring spurious backslash");
                s++;
            } else {
                // A backslash at the end of a line skips the newline without a token, so the
                // statement goes on in the next line.
                s = S_line_end(s);
            }
            continue;
        case '#':
            // The comment's text runs to the end of the line, newline included, so TK_COMMENT also
            // stands for the line's end and no TK_NEWLINE follows it.
            yylval = string(s, 0);
            s = S_line_end(s);
            return S_token(s, TK_COMMENT, 1);
        case '"': {
            // Leaves room for two output bytes for each remaining input byte, and a NUL. The
            // length used below is that of the text really written.
            std::string body(2 * strlen(s) + 1, '\0');
            char *end = cpy2(body.data(), s + 1, '"');
            if (*end != '"')
                Myfatal("String not terminated:\n%s", str_get(linestr));
            yylval = string(body.c_str(), static_cast<int>(strlen(body.c_str())));
            s = end + 1;
            return S_token(s, TK_STRING, 0);
        }
        case '.':
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            s = scannum(s);
            return S_token(s, TK_NUMBER, 0);
        case '$': {
            s++;
            if (isdigit(static_cast<unsigned char>(*s))) {
                std::string digits;
                while (isdigit(static_cast<unsigned char>(*s)))
                    digits += *s++;
                return S_token(s, field_token(digits), 0);
            }
            // The field number is known only at run time, so the fields must be in an array. $i
            // gives TK_VFIELD with the name; $(i + 1) gives TK_DOLLAR and leaves the expression to
            // the parser.
            do_split = 1;
            split_to_array = 1;
            if (S_is_name_byte(static_cast<unsigned char>(*s))) {
                std::string name = scan_name(s);
                yylval = name_op(name, s);
                return S_token(s, TK_VFIELD, 0);
            }
            return S_token(s, TK_DOLLAR, 0);
        }
        case '/':
            // Where a term is due the slash opens a pattern, even if = follows; otherwise it is /=
            // or division.
            if (expectterm) {
                s = scanpat(s);
                return S_token(s, TK_REGEX, 1);
            }
            if (s[1] == '=') {
                yylval = string("/=", 2);
                s += 2;
                return S_token(s, TK_ASSIGNOP, 1);
            }
            s++;
            return S_token(s, '/', 1);
        case '(':
        case ',':
            s++;
            return S_token(s, c, 1);
        case ')':
        case ':':
        case '?':
        case '[':
        case ']':
        case '{':
            s++;
            return S_token(s, c, 0);
        case '+':
        case '-':
            if (s[1] == c) {
                s += 2;
                return S_token(s, c == '+' ? TK_INCR : TK_DECR, 1);
            }
            if (s[1] == '=') {
                yylval = string(s, 2);
                s += 2;
                return S_token(s, TK_ASSIGNOP, 1);
            }
            s++;
            return S_token(s, c, 1);
        case '%':
        case '*':
        case '^':
            if (s[1] == '=') {
                // Stored as "**=", the output language's spelling of power-assignment; its ^=
                // would be exclusive or.
                yylval = c == '^' ? string("**=", 3) : string(s, 2);
                s += 2;
                return S_token(s, TK_ASSIGNOP, 1);
            }
            s++;
            return S_token(s, c, 1);
        case '&':
            if (s[1] == '&') {
                s += 2;
                return S_token(s, TK_ANDAND, 1);
            }
            s++;
            return S_token(s, '&', 1);
        case '|':
            if (s[1] == '|') {
                s += 2;
                return S_token(s, TK_OROR, 1);
            }
            // Blanks are skipped so that getline can be seen after the bar. The token is then 'p',
            // which lets the grammar tell "cmd" | getline from output to a pipe; getline itself is
            // scanned by the next call.
            for (s++; is_blank(*s); s++) {
            }
            return S_token(s, strncmp(s, "getline", 7) == 0 ? 'p' : '|', 1);
        case '!':
            if (s[1] == '=' || s[1] == '~') {
                yylval = string(s, 2);
                s += 2;
                // s has moved on, so s[-1] is the operator's second byte: != is a comparison and
                // !~ a match. The >> and >= case below tells its two tokens apart in the same way.
                return S_token(s, s[-1] == '=' ? TK_RELOP : TK_MATCHOP, 1);
            }
            s++;
            return S_token(s, TK_NOT, 1);
        case '<':
            if (s[1] == '=') {
                yylval = string(s, 2);
                s += 2;
                return S_token(s, TK_RELOP, 1);
            }
            s++;
            return S_token(s, '<', 1);
        case '>':
            if (s[1] == '>' || s[1] == '=') {
                yylval = string(s, 2);
                s += 2;
                return S_token(s, s[-1] == '>' ? TK_APPEND : TK_RELOP, 1);
            }
            s++;
            return S_token(s, '>', 1);
        case '=':
            if (s[1] == '=') {
                yylval = string("==", 2);
                s += 2;
                return S_token(s, TK_RELOP, 1);
            }
            yylval = string("=", 1);
            s++;
            return S_token(s, TK_ASSIGNOP, 1);
        case '~':
            yylval = string("~", 1);
            s++;
            return S_token(s, TK_MATCHOP, 1);
        case ';':
            // A semicolon at the end of a line makes one token together with its newline, so no
            // TK_NEWLINE follows.
            if (s[1] == '\n') {
                s += 2;
                return S_token(s, TK_SEMINL, 1);
            }
            s++;
            return S_token(s, ';', 1);
        case '}': {
            // Every closing brace gets a statement terminator in front of it.
            char *t = s + 1;
            // Looks past the white space after the brace, to learn whether anything else is on the
            // line.
            while (*t == ' ' || *t == '\t' || *t == '\n' || *t == '\r' || *t == '\f')
                t++;
            if (!*t) {
                // Nothing else follows, so the mark goes on the last white byte, or on the brace
                // if there is none. The line end is thus swallowed: for "}\n" the newline itself
                // becomes the mark, and after it comes the NUL.
                s = t - 1;
                *s = '\x7f';
            } else {
                *s = '\x7f';
            }
            return S_token(s, ';', 1);
        }
        case 0x7f:
            // The mark left by the case above: the ';' was returned by the previous call, and now
            // the brace itself follows.
            s++;
            return S_token(s, '}', 1);
        default:
            if (isalpha(c) || c == '_') {
                std::string name = scan_name(s);
                // A name directly followed by a parenthesis is a function call; with a blank
                // between them it is a plain name. Must be set before name_token, which returns
                // it.
                idtype = *s == '(' ? TK_FUNCNAME : TK_NAME;
                int tok = name_token(name, s);
                // Not done through S_token, which would overwrite the expectterm that name_token
                // has just set.
                bufptr = s;
                return tok;
            }
            fprintf(stderr, "Unrecognized character %c in file %s line %d--ignoring.\n", c,
                    filename, line);
            s++;
            continue;
        }
    }
}


// ---------------------------------------------------------------- output

int checkers;
int nest_depth;
static uintptr_t stack_base;   // where the stack stood when the budget was set
static size_t stack_budget;

static uintptr_t S_stack_here() { return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); }

// Must be called on the thread that does the translation, near the bottom of its stack, since
// depth is measured from this frame. Half of the room is the budget: 512 MiB allow 256, and the
// rest is left for calls made below the last check.
void nest_stack(size_t room) {
    stack_base = S_stack_here();
    stack_budget = room / 2;
}

void nest_enter() {
    // Two limits apply, the number of levels and the bytes of stack used. The second is skipped
    // while stack_base is 0, that is, before nest_stack was called; comparing the addresses first
    // keeps the unsigned difference from wrapping.
    bool deep = ++nest_depth > NEST_MAX;
    // The stack grows down on this platform.
    if (stack_base && stack_base > S_stack_here() && stack_base - S_stack_here() > stack_budget)
        deep = true;
    if (deep)
        Myfatal("Program nested too deeply (%d levels, at most %d)\n", nest_depth, NEST_MAX);
}

namespace {

std::string outline;   // the line being written

// The top bit is ignored, since the generator sets it on bytes it protects; a protected blank
// counts as white too.
bool is_white(unsigned char c) {
    c &= 0x7f;
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool starts_with(const std::string &s, const char *prefix) {
    return s.compare(0, strlen(prefix), prefix) == 0;
}

// Which bytes of outline lie inside a quoted literal the generator wrote
// (protected bytes never open or close one; "$'" and '$"' are variables).
// The scan goes on from where it stopped, so a long line costs no more
// than its length.
struct QuoteScan {
    // Holds the state before each byte, so an opening quote counts as outside and its closing
    // quote as inside: 'a' gives false, true, true.
    std::vector<bool> inside;
    char quote = 0;
    bool escaped = false;

    // Needed whenever outline is replaced and not merely extended, because update takes up the
    // scan at inside.size().
    void restart() {
        inside.clear();
        quote = 0;
        escaped = false;
    }

    const std::vector<bool> &update() {
        for (size_t i = inside.size(); i < outline.size(); i++) {
            char c = outline[i];
            bool in = quote != 0;
            if (escaped)
                escaped = false;
            else if (quote && c == '\\')
                escaped = true;
            else if (quote && c == quote)
                quote = 0;
            else if (!quote && (c == '\'' || c == '"') && !(i > 0 && outline[i - 1] == '$'))
                quote = c;
            inside.push_back(in);
        }
        return inside;
    }
};
QuoteScan quotes;

// Index of the rightmost space at from or later that is preceded by tail in
// outline and lies outside quotes, or npos.
size_t break_after(const char *tail, size_t from, const std::vector<bool> &quoted) {
    size_t n = strlen(tail);
    // Stopping at the larger of tail's length and from keeps i - n from going below zero.
    for (size_t i = outline.size(); i-- > std::max(n, from);)
        if (outline[i] == ' ' && !quoted[i] && outline.compare(i - n, n, tail) == 0)
            return i;
    return std::string::npos;
}

// Where the overlong line in outline is best broken: t is the first byte
// after its indentation, and no break point lies before from (the bytes
// there were searched in vain before).  npos when it cannot be broken.
size_t break_point(size_t t, size_t from) {
    const std::vector<bool> &quoted = quotes.update();
    // Tails are tried from the best to the worst: the end of a statement, then a logical operator,
    // then a comma. At least 10 bytes must come before the break, so that no tiny piece is split
    // off.
    for (const char *tail : {";", "||", "&&", ","}) {
        size_t at = break_after(tail, from, quoted);
        if (at != std::string::npos && at >= t + 10)
            return at;
    }
    // An empty tail matches at any unquoted space, the last resort.
    size_t last = break_after("", from, quoted);
    return last != std::string::npos && last > t + 3 ? last : std::string::npos;
}

}  // namespace

// Tidies the text in place: removes the space in "; " at a line end and shortens runs of empty
// lines. It only shrinks, so the buffer does not move; each memmove takes the final NUL along.
void fixup(STRBUF *str) {
    char *text = str_get(str);
    int len = str->str_cur;
    int i = 0;
    while (i < len) {
        if (text[i] == ';' && text[i + 1] == ' ' && text[i + 2] == '\n') {
            memmove(text + i + 1, text + i + 2, len - i - 1);
            len--;
            i += 2;
            continue;
        }
        if (text[i] != '\n') {
            i++;
            continue;
        }
        // Finds the last newline of the white run that starts here.
        int last = i;
        for (int j = i + 1; j < len && is_white(static_cast<unsigned char>(text[j])); j++)
            if (text[j] == '\n')
                last = j;
        if (last >= i + 2) {
            // Keeps one empty line of a longer run, and none after an opening brace: "a\n\n\nb"
            // becomes "a\n\nb", but "{\n\n\nb" becomes "{\nb".
            int from = (i > 0 && text[i - 1] == '{') ? i : i + 1;
            memmove(text + from, text + last, len - last + 1);
            len -= last - from;
        }
        i += 2;
    }
    str->str_cur = len;
}

// Writes outline with the generator's marks resolved and leaves it empty for the next line.
void putone() {
    std::string out;
    int marks = 0;
    for (size_t i = 0; i < outline.size(); i++) {
        unsigned char c = static_cast<unsigned char>(outline[i]);
        // The byte after PROT_ESC is written exactly as it is, even with its top bit set or equal
        // to a mark.
        if (c == PROT_ESC && i + 1 < outline.size()) {
            out += outline[++i];
            continue;
        }
        if ((c & 0x7f) == 0x7f) {
            marks++;
            out += ' ';
            continue;
        }
        out += static_cast<char>(c & 0x7f);
    }
    outline.clear();
    quotes.restart();
    checkers += marks;
    if (marks) {
        // The newline is taken off first, so that the marks come before it.
        bool nl = !out.empty() && out.back() == '\n';
        if (nl)
            out.pop_back();
        for (int m = 0; m < marks; m++)
            out += "\t#???";
        out += '\n';
    }
    // The awk script's own #! line is dropped, as the prologue supplies another.
    for (const char *awkline : {"#!/bin/awk", "#! /bin/awk", "#!/usr/bin/awk", "#! /usr/bin/awk"})
        if (starts_with(out, awkline))
            return;
    fwrite(out.data(), 1, out.size(), stdout);
}

// Splits the text into lines for putone and breaks those wider than 78 columns where break_point
// allows it. Widths are counted with 8 columns for a tab.
void putlines(STRBUF *str) {
    const char *text = str_get(str);
    int len = str_len(str);
    int col = 0;
    size_t searched = 0;   // outline before this index holds no break point
    outline.clear();
    quotes.restart();
    for (int i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        outline += static_cast<char>(c);
        // The pair counts as one column and skips the newline test, so a protected newline does
        // not end the line here.
        if (c == PROT_ESC && i + 1 < len) {
            outline += text[++i];
            col++;
            continue;
        }
        if (c == '\n') {
            putone();
            col = 0;
            searched = 0;
            continue;
        }
        col += c == '\t' ? 8 : 1;
        if (col <= 78)
            continue;
        // Too long: break at the best place.
        size_t t = 0;
        // Width of the indentation, while t is its length in bytes; the two differ when it holds
        // tabs.
        int w = 0;
        while (t < outline.size() && (outline[t] == ' ' || outline[t] == '\t')) {
            w += outline[t] == '\t' ? 8 : 1;
            t++;
        }
        size_t brk = break_point(t, searched);
        if (brk == std::string::npos) {
            // A later attempt on this line need only look at the bytes
            // added after this one, which keeps a long token linear.
            searched = outline.size();
            continue;
        }
        searched = 0;
        std::string rest = outline.substr(brk + 1);
        std::string indent = outline.substr(0, t);
        bool after_semi = outline[brk - 1] == ';';
        outline.resize(brk);
        outline += '\n';
        putone();
        fputc('\n', stdout);
        // After a semicolon a new statement begins and keeps the indentation. A continued one is
        // set in by 2, once: a width of 8 becomes 10, which is no multiple of 4, so further breaks
        // stay at 10.
        if (!after_semi && w % 4 == 0) {
            indent += "  ";
            w += 2;
        }
        outline = indent + rest;
        quotes.restart();
        // The remainder is already in outline, so counting resumes with its width.
        col = w + static_cast<int>(rest.size());
    }
    // A last line without its newline is written all the same when it holds
    // anything but white space.
    for (char ch : outline) {
        if (!is_white(static_cast<unsigned char>(ch))) {
            outline += '\n';
            putone();
            break;
        }
    }
    outline.clear();
}

// ---------------------------------------------------------------- driver

namespace {

const char prologue[] =
    "#!/usr/local/bin/zarn"
    "\neval 'exec "
    "/usr/local/bin"
    "/zarn -S $0 ${1+\"$@\"}'\n    if $running_under_some_shell;\n"
    "\t\t\t# this emulates #! processing on NIH machines.\n"
    "\t\t\t# (remove #! line above if indigestible)\n"
    // The main input: trawk::Input gives its next record; once the input
    // is used up nothing reads on, not even the main loop.  Between files
    // it does the NAME=value operands that come next (trawk::Assign) and
    // hands <> the files up to the next such operand, so that each is done
    // when the input reaches it, as awk does; the rest waits in
    // @trawk::later.  The variable, under the name the translation gives
    // it, gets the text with awk's escape sequences (trawk::Escape gives
    // the character of one), never run as code.  <> starting over on the
    // files after an operand counts its lines from 0, so NR is put back.
    // FNR counts from the first record of a file, and after the last file
    // stays as it was.  A program of BEGIN code alone reads no input and
    // does no operand.
    "\nsub trawk::Input {\n    my($record, $starts, $lines);\n"
    "    until ($trawk::ended) {\n"
    "        $starts = eof(ARGV) && &trawk::Assign();\n"
    "        if (defined($record = <>)) {\n"
    "            $. = $lines + 1 if defined $lines;\n"
    "            $trawk::FNRbase = $. - 1 if $starts;\n"
    "            return $record;\n        }\n"
    "        $lines = $.;\n"
    "        $trawk::ended = !@trawk::later;\n    }\n    undef;\n}\n"
    "\nsub trawk::Assign {\n    push(@ARGV, splice(@trawk::later));\n"
    "    while ($ARGV[0] =~ /^([A-Za-z_][A-Za-z_0-9]*)=(.*)/s) {\n"
    "        my($name, $value) = ($trawk::renamed{$1} || $1, $2);\n"
    "        $value =~ s/\\\\([0-7]{1,3}|[\"\\\\abfnrtv])/&trawk::Escape($1)/ge;\n"
    "        ${$name} = $value;\n"
    "        shift(@ARGV);\n    }\n"
    "    my($files) = 1;\n"
    "    $files++\n        while $files < @ARGV && $ARGV[$files] !~ /^[A-Za-z_][A-Za-z_0-9]*=/;\n"
    "    @trawk::later = splice(@ARGV, $files) if $files < @ARGV;\n    1;\n}\n"
    "\nsub trawk::Escape {\n    my($c) = @_;\n"
    "    return chr(oct($c)) if $c =~ /^[0-7]/;\n"
    "    $c =~ tr/abfnrtv/\\007\\010\\014\\012\\015\\011\\013/;\n    $c;\n}\n"
    "\t\t\t# process any FOO=bar switches\n\n";

}  // namespace

int usage_wanted;

static std::string S_usage() {
    return std::string("usage: ") + myname + " [-h] [-o] [-N] [-Fc] [-nname,...] [script]\n";
}

// Returns how many arguments were used up; the script's name comes next. Values go straight into
// the globals, so trawk_reset must have run before.
int trawk_options(int argc, char **argv) {
    int used = 0;
    for (; used < argc && argv[used][0] == '-'; used++) {
        const char *arg = argv[used];
        // A lone "-" is no option but the name of standard input, and is left for the caller.
        if (!arg[1])
            break;
        if (arg[1] == '-') {
            used++;
            break;
        }
        if (isdigit(static_cast<unsigned char>(arg[1]))) {
            char *end;
            long n = strtol(arg + 1, &end, 10);
            // *end refuses trailing text such as "-12x". A number too large for long comes back
            // from strtol as the largest long and fails the range test.
            if (n > FIELD_VARS_MAX || *end)
                Myfatal("Field count in %s must be a number up to %d\n", arg, FIELD_VARS_MAX);
            maxfld = static_cast<int>(n);
            absmaxfld = 1;
        } else if (arg[1] == 'F') {
            // A bare -F stores the NUL, the same as no switch.
            fswitch = static_cast<unsigned char>(arg[2]);
        } else if (arg[1] == 'n') {
            // A later -n replaces an earlier one. The list is a heap copy because this line and
            // trawk_reset free it.
            safefree(const_cast<char *>(namelist));
            namelist = savestr(arg + 2);
        } else if (arg[1] == 'o') {
            old_awk = 1;
        } else if (arg[1] == 'h') {
            usage_wanted = 1;   // nothing after it is read
            return used + 1;
        } else {
            Myfatal("Unrecognized switch: %s\n%s", arg, S_usage().c_str());
        }
    }
    return used;
}

namespace {

// Frees the texts of the STRING ops; the cells themselves are reused.
void free_op_texts() {
    // Ops lie one behind another, a header and then its operands, so the count in the header leads
    // to the next one.
    for (int node = 1; node < mop; node += 1 + op_len(node))
        if (op_type(node) == OSTRING)
            safefree(ops[node + 1].cval);
    mop = 1;
}

}  // namespace

// Brings the globals back to their starting state, so that a translation does not depend on an
// earlier one. It also runs before the first, when the tables and linestr are still null, which
// hfree and str_free accept.
void trawk_reset() {
    free_op_texts();
    root = 0;
    hfree(symtab);
    hfree(curarghash);
    symtab = hnew();
    curarghash = hnew();
    if (rsfp && rsfp != stdin)
        fclose(rsfp);
    rsfp = nullptr;
    str_free(linestr);
    linestr = str_new(80);
    // Points at an empty text, so the first yylex call finds a NUL and reads a line.
    bufptr = str_get(linestr);
    Str = nullptr;
    line = 0;
    filename = "-";
    expectterm = 1;
    idtype = 0;
    do_split = split_to_array = do_chop = need_entire = maxfld = absmaxfld = 0;
    saw_FS = const_FS = saw_RS = saw_OFS = saw_ORS = saw_line_op = 0;
    do_fancy_opens = do_opens = lval_field = old_awk = 0;
    in_begin = 1;
    fswitch = 0;
    saw_bare_pattern = saw_ENVIRON = 0;
    renamed.clear();
    usage_wanted = 0;
    safefree(const_cast<char *>(namelist));
    namelist = nullptr;
    checkers = 0;
    nest_depth = 0;
    outline.clear();
    grammar_reset();
    walk_reset();
}

void translate() {
    if (yyparse())
        Myfatal("Translation aborted due to syntax errors.\n");

    int numeric;
    // Goes over the tree before walk generates text from it.
    prewalk(0, 0, root, &numeric);
    STRBUF *translation = walk(0, 0, root, &numeric, 0);

    STRBUF *out = str_make(prologue);
    if (do_opens && str_len(opens)) {
        str_scat(out, opens);
        str_cat(out, "\n");
    }
    str_scat(out, translation);
    str_free(translation);
    // Comes before putlines, since it works on whole lines and the breaking adds new ones.
    fixup(out);
    putlines(out);
    str_free(out);
    // Sends the translation out before the message below, which goes to stderr and so stays out of
    // the program.
    fflush(stdout);

    if (checkers) {
        fprintf(stderr, "Please check my work on the %d line%s I've marked with \"#???\".\n",
                checkers, checkers == 1 ? "" : "s");
        fprintf(stderr, "The operation I've selected may be wrong for the operand types.\n");
    }
}

int trawk_main(int argc, char **argv) {
    myname = argv[0];
    argc--, argv++;
    // Must come before the options are read, as it clears what they set.
    trawk_reset();
    int used = trawk_options(argc, argv);
    argc -= used, argv += used;
    if (usage_wanted) {
        fputs(S_usage().c_str(), stderr);
        return 0;
    }

    // Arguments after the script's name are not used. Without a name the program is read from
    // standard input.
    filename = argc > 0 ? argv[0] : "-";
    if (strcmp(filename, "-") == 0) {
        rsfp = stdin;
    } else if (!(rsfp = fopen(filename, "r"))) {
        Myfatal("Awk script \"%s\" doesn't seem to exist.\n", filename);
    }
    translate();
    return 0;
}
