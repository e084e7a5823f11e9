// trawk: the analysis pass and the code generator.
#include "walk.h"
#include "trawk.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

char *nameary[ARYMAX];
int arymax;
STRBUF *opens;
STRBUF *subs;
int saw_getline, saw_FNR, exitval, realexit, subretnum, saw_fh, saw_argv0, saw_subst, saw_open;

namespace {

HASH *fhtab;   // file or command text -> its handle name
int in_begin_code;      // BEGIN code is being translated
int in_function;        // a function body is being translated
int exit_unwinds;       // an exit in BEGIN code or a function was translated
int exit_in_function;   // an exit in a function was translated
int saw_fmod;           // awk's remainder is taken with POSIX::fmod
int saw_resplit;        // the record is assigned or edited, and split again
int saw_NR;             // NR is used
int saw_split_fs;       // text is split by FS set at run time
// The record as the main loop reads it, kept apart from $_ so that END
// code still sees the last one.  The translator's own names live in the
// package trawk, which no awk name can reach.
const char record_var[] = "$trawk::Record";
// The next record of the main input, or undef once it is used up: from
// the file being read while it lasts, else from trawk::Input (in the
// prologue).
const char next_record[] = "eof(ARGV) ? &trawk::Input() : <>";
const char exit_mark[] = "\"exit\\n\"";
const std::string exit_catch = std::string("die $@ if $@ ne '' && $@ ne ") + exit_mark + ";\n";

// ---------------------------------------------------------------- small helpers

std::string text_of(STRBUF *s) { return std::string(str_get(s), str_len(s)); }

// Translates a subtree and hands back its text, releasing the record.
std::string gen(int useval, int level, int node, int *num, int minprec) {
    STRBUF *s = walk(useval, level, node, num, minprec);
    std::string t = text_of(s);
    str_free(s);
    return t;
}

std::string gen(int useval, int level, int node, int minprec) {
    int num;
    return gen(useval, level, node, &num, minprec);
}

// Joins parts that are produced strictly left to right (a braced list is
// evaluated in order), so that translation side effects keep program order.
std::string seq(std::initializer_list<std::string> parts) {
    std::string t;
    for (const std::string &p : parts)
        t += p;
    return t;
}

void cat(STRBUF *s, const std::string &t) { str_ncat(s, t.data(), static_cast<int>(t.size())); }

bool symtab_true(const std::string &key) {
    STRBUF *v = hfetch(symtab, key.c_str());
    return v && atoi(str_get(v)) != 0;
}

int symtab_int(const std::string &key) {
    STRBUF *v = hfetch(symtab, key.c_str());
    return v ? atoi(str_get(v)) : 0;
}

bool is_white_std(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_quote(char c) { return c == '\'' || c == '"'; }

bool has_quote(const std::string &t) {
    return t.find('\'') != std::string::npos || t.find('"') != std::string::npos;
}

bool all_white(const std::string &t) {
    for (char c : t)
        if (!is_white_std(c))
            return false;
    return true;
}

// The text of a field: $trawk::Fld_<name> for one named with -n, else
// $trawk::Fld<k>.
std::string field_name(int k) {
    if (k >= 1 && k <= arymax)
        return std::string("$trawk::Fld_") + nameary[k];
    return "$trawk::Fld" + std::to_string(k);
}

// The fields 1 to maxfld, each followed by sep except the last.
std::string field_list(const char *sep) {
    std::string t;
    for (int i = 1; i <= maxfld; i++) {
        t += field_name(i);
        if (i < maxfld)
            t += sep;
    }
    return t;
}

// The record rebuilt from fields that were assigned to.
std::string rebuilt_record(bool spaced) {
    const char *ofs = saw_OFS ? "$," : "' '";
    if (split_to_array)
        return std::string("join(") + ofs + ",@trawk::Fld)";
    if (spaced)
        return field_list(", ");
    return std::string("join(") + ofs + (maxfld ? ", " : "") + field_list(",") + ")";
}

// An expression that assigns or edits the record, followed by splitting the
// new record into fields (for a program that uses them).  Its value is the
// expression's.
std::string resplit(const std::string &t) {
    saw_resplit = 1;
    return "&trawk::Split(" + t + ")";
}

// awk's remainder keeps the sign of the dividend and works on fractions.
std::string fmod_call(const std::string &l, const std::string &r) {
    saw_fmod = 1;
    return "POSIX::fmod(" + l + ", " + r + ")";
}

// A bracket class holding c and the newline.
std::string fs_class(int c) {
    std::string t = "/[";
    if (c == '^' || c == '\\' || c == ']' || c == '-')
        t += '\\';
    t += static_cast<char>(c);
    return t + "\\n]/";
}

// Splitting text by FS set at run time: a single blank means runs of
// blanks, as the literal ' ' does (trawk::SplitFS).
std::string split_by_fs(const std::string &text) {
    saw_split_fs = 1;
    return "&trawk::SplitFS(" + text + ")";
}

// Skips one byte of generated text, or an escaped pair.
size_t next_byte(const std::string &t, size_t i) {
    return static_cast<unsigned char>(t[i]) == PROT_ESC && i + 1 < t.size() ? i + 2 : i + 1;
}

std::string plain_body(const std::string &body) {
    char *plain = unprotect(body.c_str());
    std::string text = plain;
    safefree(plain);
    return text;
}

// Handle name of a literal file or command body (protected text), opened
// with the mode given: a file and a command of one name, or a file read and
// written, are streams of their own ("-" read from is the standard input and
// written to the standard output).
std::string handle_for(const std::string &body, const std::string &mode) {
    const std::string plain = plain_body(body);
    const std::string kind = mode == ">>" ? ">" : mode;
    const std::string key = kind + body;
    if (STRBUF *known = hfetch(fhtab, key.c_str()))
        return str_get(known);
    std::string base;
    bool named = false;
    for (unsigned char c : plain) {
        if (c & 0x80)
            c = '_';
        c = static_cast<unsigned char>(toupper(c));
        named = named || isalnum(c);
        base += isalnum(c) ? static_cast<char>(c) : '_';
    }
    if (base.find('_') == std::string::npos)
        base += "_FH";
    // Neither "_" (the handle of the last stat) nor a word of the language
    // such as __END__.
    if (!named || base.compare(0, 2, "__") == 0)
        base = "FH" + base;
    // Two different names that map alike get handles of their own.
    std::string handle = "trawk::" + base;
    for (int n = 2; hfetch(symtab, handle.c_str()); n++)
        handle = "trawk::" + base + "_" + std::to_string(n);
    hstore(fhtab, key.c_str(), str_make(handle.c_str()));
    return handle;
}

// Body of a quoted literal's translation, or false when it is not one.
bool literal_body(const std::string &t, std::string &body, char &quote) {
    if (t.empty() || !is_quote(t[0]))
        return false;
    quote = t[0];
    std::string buf(t.size() + 1, '\0');
    cpytill(buf.data(), t.c_str() + 1, quote);
    body = buf.c_str();
    return true;
}

// The die text that names a file: double-quoted literals keep their escapes.
std::string quoted_name(const std::string &body, char quote) {
    if (quote == '"')
        return "'.\"" + body + "\".'";
    return body;
}

// ---------------------------------------------------------------- statements

std::string indent(int level) {
    STRBUF *s = str_new(0);
    tab(s, level);
    std::string t = text_of(s);
    str_free(s);
    return t;
}

void fixtab_std(std::string &t, int level) {
    while (!t.empty() && is_white_std(t.back()))
        t.pop_back();
    if (!t.empty())
        t += '\n';
    t += indent(level);
}

void addsemi_std(std::string &t) {
    size_t i = t.size();
    while (i > 0 && is_white_std(t[i - 1]))
        i--;
    if (i > 0 && t[i - 1] != ';' && t[i - 1] != '}')
        t += ';';
}

std::string protected_text(const char *text) {
    STRBUF *s = str_new(0);
    str_protect_text(s, text);
    std::string t = text_of(s);
    str_free(s);
    return t;
}

std::string comment(const char *text) {
    std::string body = text;
    bool nl = !body.empty() && body.back() == '\n';
    if (nl)
        body.pop_back();
    // A comment keeps its own line even when the program's last line lacks
    // a newline, so that no code lands inside it.
    return protected_text(body.c_str()) + "\n";
}

std::string getline_sub(int n) {
    std::string t = "\nsub trawk::Getline" + std::to_string(n) + " {\n";
    // A variable read into comes first; it keeps its value at the end of
    // the input.
    if (n & 1)
        t += "    local($_) = shift;\n";
    std::string input;
    if (!(n & 2)) {
        input = std::string("defined(") + record_var + " = " + next_record + ")";
    } else {
        t += do_fancy_opens ? "    &trawk::Pick('',@_);\n" : "    ($trawk::fh) = @_;\n";
        // A file or command that cannot be opened gives -1.
        t += "    $trawk::getline_ok = -1, return $_ unless $trawk::fh;\n";
        // NR counts the main input only.
        t += "    local($.);\n";
        input = std::string("defined(") + record_var + " = <$trawk::fh>)";
    }
    // At the end of the input the record (or the variable) stays as it was.
    t += "    if ($trawk::getline_ok = (" + input + ")) {\n" + indent(2) + "$_ = " + record_var + ";\n" +
         indent(2);
    // A line read into a variable never keeps its newline.
    if (do_chop || (n & 1))
        t += "chomp;\t# strip record separator\n" + indent(2);
    if (do_split && !(n & 1)) {
        STRBUF *s = str_new(0);
        emit_split(s, 2);
        t += text_of(s);
        str_free(s);
    }
    fixtab_std(t, 1);
    return t + "}\n    $_;\n}\n";
}

// The subroutines that open, close and check files and commands.  Each
// stream is kept in %trawk::opened: a name computed at run time under its
// kind and the name (a file and a command of one name, or a file read and
// written, are streams of their own), a literal one under its handle.  A
// name that is not a command is opened as a file of that name, never parsed
// for a mode or a pipe; "-" is the standard input or output, and
// "/dev/stdin", "/dev/stdout" and "/dev/stderr" are the standard streams.
// A stream written to that cannot be opened stops the script; one read from
// gives getline -1.  What never reaches an output stream (a failed write or
// close, also of those still open at the end) stops the script with a
// message and status 1.
std::string io_subs() {
    if (!do_fancy_opens && !saw_open)
        return "";
    std::string t;
    if (do_fancy_opens)
        t += "\nsub trawk::Pick {\n    my($mode,$name,$pipe) = @_;\n"
             "    $mode = $pipe ? '-|' : $mode eq '|' ? '|-' : $mode || '<';\n"
             "    my($key) = ($mode eq '>>' ? '>' : $mode) . $name;\n"
             "    $trawk::fh = &trawk::Writing($trawk::opened{$key} ||=\n"
             "        &trawk::OpenName(undef,$mode,$name), $mode, $name,\n"
             "        ($mode eq '|-' ? 'Cannot pipe to \"' : 'Cannot create file \"') .\n"
             "        $name . '\".');\n}\n"
             "\nsub trawk::Close {\n    my($closed) = '';\n"
             "    foreach $trawk::mode ('<', '-|', '|-', '>') {\n"
             "        my($fh) = delete $trawk::opened{$trawk::mode . $_[0]};\n"
             "        $closed = &trawk::Shut($fh) if $fh;\n    }\n    $closed;\n}\n";
    if (saw_open)
        t += "\nsub trawk::Open {\n    my($fh, $mode, $name, $fail) = @_;\n"
             "    &trawk::Writing($trawk::opened{$fh} ||=\n"
             "        &trawk::OpenName($fh, $mode, $name), $mode, $name, $fail);\n}\n";
    t += "\nsub trawk::OpenName {\n    my($fh, $mode, $name) = @_;\n"
         "    if ($mode =~ /^[<>]/) {\n"
         "        return open($fh, $mode . '-') && $fh if $name eq '-' ||\n"
         "            $name eq ($mode eq '<' ? '/dev/stdin' : '/dev/stdout');\n"
         "        return open($fh, $mode . '&STDERR') && $fh\n"
         "            if $mode ne '<' && $name eq '/dev/stderr';\n"
         "    }\n"
         "    open($fh, $mode, $name) && $fh;\n}\n"
         "\nsub trawk::Writing {\n    my($fh, $mode, $name, $fail) = @_;\n"
         "    return $fh if $mode eq '<' || $mode eq '-|';\n"
         "    die \"$fail\\n\" unless $fh;\n"
         "    $trawk::writes{$fh} = $name;\n    $fh;\n}\n"
         "\nsub trawk::Shut {\n    my($fh) = @_;\n    $! = 0;\n"
         "    my($closed) = close($fh);\n"
         "    &trawk::Failed('closing', $fh)\n"
         "        if !$closed && $! && defined $trawk::writes{$fh};\n"
         "    delete $trawk::writes{$fh};\n    $closed;\n}\n"
         "\nsub trawk::Failed {\n    my($what, $fh) = @_;\n"
         "    printf STDERR \"Error %s %s: %s\\n\", $what, delete $trawk::writes{$fh}, $!;\n"
         "    exit 1;\n}\n"
         "\nEND {\n    my($status) = $?;\n"
         "    foreach $trawk::fh (values %trawk::opened) {\n"
         "        &trawk::Shut($trawk::fh) if defined $trawk::writes{$trawk::fh};\n    }\n"
         "    $? = $status;\n}\n";
    return t;
}

void read_namelist() {
    arymax = 0;
    const char *p = namelist;
    if (!p)
        return;
    while (*p && !isalpha(static_cast<unsigned char>(*p)))
        p++;
    while (isalpha(static_cast<unsigned char>(*p))) {
        const char *start = p;
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '_')
            p++;
        if (arymax + 1 >= ARYMAX)
            Myfatal("Too many field names after -n (at most %d)\n", ARYMAX - 1);
        nameary[++arymax] = savestr(std::string(start, p - start).c_str());
        while (*p && !isalpha(static_cast<unsigned char>(*p)))
            p++;
    }
}

// A single-quoted literal of the text.
std::string single_quoted(const std::string &text) {
    std::string t = "'";
    for (char c : text) {
        if (c == '\\' || c == '\'')
            t += '\\';
        t += c;
    }
    return t + "'";
}

// The names NAME=value arguments reach under another spelling, set before
// the arguments are read.
std::string renamed_names() {
    if (renamed.empty())
        return "";
    std::string list;
    for (const auto &[awk_name, name] : renamed)
        list += (list.empty() ? "" : ", ") + single_quoted(awk_name) + ", " + single_quoted(name);
    return "BEGIN { %trawk::renamed = (" + list + "); }\n";
}

std::string gen_prog(int node) {
    read_namelist();
    if (arymax > maxfld)
        maxfld = arymax;
    opens = str_new(0);
    subs = str_new(0);
    fhtab = hnew();
    std::string t = gen(0, 0, op_arg(node, 1), 0);

    if (do_split && need_entire && !absmaxfld)
        split_to_array = 1;
    if (fswitch && !const_FS)
        const_FS = fswitch;
    if (saw_FS > 1 || saw_RS)
        const_FS = 0;
    if (saw_ORS && need_entire)
        do_chop = 1;
    bool input_loop_wanted = op_arg(node, 3) || op_arg(node, 4);
    if (input_loop_wanted && saw_FS && !const_FS)
        do_chop = 1;
    // A pattern without an action prints the record, which needs its newline
    // back when records are chomped.
    if (saw_bare_pattern && do_chop)
        saw_ORS = 1;

    if (fswitch) {
        t += "$FS = '";
        if (fswitch == '\\')
            t += "\\\\\\";   // a regular-expression backslash, quoted
        else if (fswitch == '\'' || strchr("*+?.[]()|^$", fswitch))
            t += '\\';
        t += static_cast<char>(fswitch);
        t += "';\t\t# field separator from -F switch\n";
    } else if (saw_FS && !const_FS) {
        t += "$FS = ' ';\t\t# set field separator\n";
    }
    if (saw_OFS)
        t += "$, = ' ';\t\t# set output field separator\n";
    if (saw_ORS)
        t += "$\\ = \"\\n\";\t\t# set output record separator\n";
    size_t settings_end = t.size();
    bool spaced = t.size() > 20;
    if (spaced)
        t += "\n";
    size_t body_at = t.size();

    if (int begins = op_arg(node, 2)) {
        in_begin_code = 1;
        t += gen(0, 0, begins, 0);
        in_begin_code = 0;
        t += "\n\n";
    }

    std::string units = gen(0, 1, op_arg(node, 3), 0);
    // awk reads its input when there is an END part, even without main code.
    bool has_units = !all_white(units);
    bool has_end = op_arg(node, 4) != 0;
    if (!has_units && old_awk && !has_end) {
        // (trawk::Input reads on from any point of the input.)
        t += "while (defined($_ = &trawk::Input())) { }\t\t" +
             protected_text("# (no line actions)") + "\n";
    } else if (has_units || has_end) {
        if (saw_line_op)
            t += "line: ";
        if (has_end)   // END code sees the last record
            t += "while (defined(" + std::string(record_var) + " = " + next_record + ")) {\n" +
                 indent(1) + "$_ = " + record_var + ";\n" + indent(1);
        else
            t += std::string("while (defined($_ = ") + next_record + ")) {\n" + indent(1);
        if (do_chop)
            t += "chomp;\t# strip record separator\n" + indent(1);
        if (do_split) {
            STRBUF *s = str_new(0);
            emit_split(s, 1);
            t += text_of(s);
            str_free(s);
        }
        t += units;
        fixtab_std(t, 0);
        t += "}\n";
    }

    // An exit in BEGIN code or in a function leaves by dying with a mark
    // that this frame catches; END code still runs after it.
    if (exit_unwinds)
        t += "};\n" + exit_catch;
    if (int ends = op_arg(node, 4)) {
        realexit = 1;
        std::string end_code = "\n" + indent(0) + gen(0, 0, ends, 0) + "\n";
        if (exit_in_function)
            end_code = "eval {" + end_code + "};\n" + exit_catch;
        t += end_code;
    }
    if (exitval)
        t += "exit $trawk::ExitValue;\n";
    if (str_len(subs)) {
        t += "\n";
        t += text_of(subs);
    }
    for (int n = 0; n < 4; n++)
        if (saw_getline & (1 << n))
            t += getline_sub(n);
    t += io_subs();
    if (saw_subst)
        t += "\nsub trawk::Subst {\n    my($match,$repl) = @_;\n"
             "    join($match, split(/&/, $repl, -1));\n}\n";
    if (exit_unwinds)
        t.insert(body_at, "eval {\n");
    if (saw_resplit) {
        STRBUF *s = str_new(0);
        emit_split(s, 1);
        t += "\nsub trawk::Split {\n    " + text_of(s);
        str_free(s);
        fixtab_std(t, 1);
        t += "$_[-1];\n}\n";
    }
    if (saw_split_fs)
        t += "\nsub trawk::SplitFS {\n    return split(' ', $_[0]) if $FS eq ' ';\n"
             "    split($FS, $_[0], -1);\n}\n";
    // Lines that the translation turned out to need, in front of the rest.
    std::string late;
    if (saw_fmod)
        late += "use POSIX ();\t\t# awk's remainder\n";
    if (saw_NR)
        late += "$. = 0;\t\t# no record read yet\n";
    if (saw_argv0)
        late += "$trawk::ARGV0 = $0;\t\t# remember what we ran as\n";
    if (saw_ENVIRON)
        late += "%ENVIRON = %ENV;\t\t# the environment\n";
    late += renamed_names();
    if (!spaced && !late.empty())
        late += "\n";
    t.insert(settings_end, late);
    return t;
}

std::string gen_userdef(int node, int level) {
    subretnum = 0;
    std::string name = gen(0, level, op_arg(node, 1), 0);
    std::string params = gen(0, level, op_arg(node, 2), 0);
    int num = 0;
    in_function = 1;
    std::string body = gen(0, level, op_arg(node, 5), &num, 0);
    in_function = 0;
    if (num)
        subretnum = 1;
    size_t ret = body.rfind("return ");
    if (ret != std::string::npos) {
        int enders = 0;
        for (size_t i = ret; i < body.size(); i++)
            if (body[i] == ';' || body[i] == '}')
                enders++;
        if (enders == 1)
            body.erase(ret, 7);
    }
    std::string f = "\n" + indent(level - 1) + "sub " + name + " {\n" + indent(level);
    if (!params.empty())
        f += "local(" + params + ") = @_;";
    f += gen(0, level, op_arg(node, 3), 0);
    fixtab_std(f, level);
    f += gen(0, level, op_arg(node, 4), 0);
    fixtab_std(f, level);
    f += body;
    fixtab_std(f, level - 1);
    f += "}\n" + indent(level - 1);
    cat(subs, f);
    hstore(symtab, (name + "(").c_str(), str_make(subretnum ? "1" : ""));
    return "";
}

// The call that opens a file or command named by a literal at its first use
// (never before: an output file is not truncated unless it is written).
std::string open_call(const std::string &handle, const std::string &open_args) {
    hstore(symtab, handle.c_str(), str_make("x"));
    saw_open = 1;
    return "&trawk::Open('" + handle + "', " + open_args + ")";
}

std::string gen_print(int node, int level) {
    bool is_printf = op_type(node) == OPRINTF;
    std::string lparen, rparen, handle, t;
    std::string check;   // a failed write stops the script
    saw_fh = 0;
    if (op_len(node) == 3) {
        std::string target = gen(1, level, op_arg(node, 3), 0);
        std::string redir = gen(0, level, op_arg(node, 2), 0);
        if (!do_fancy_opens) {
            std::string body;
            char quote;
            if (!literal_body(target, body, quote))
                Myfatal("Internal error: OPRINT");
            const std::string mode = redir == "|" ? "|-" : redir;
            handle = handle_for(body, mode);
            const char *what = redir == "|" ? "Cannot pipe to" : "Cannot create file";
            t += open_call(handle, "'" + mode + "', " + quote + body + quote + ", '" + what +
                                       " \"" + quoted_name(body, quote) + "\".'") +
                 ";\n" + indent(level);
            check = " or &trawk::Failed('writing', '" + handle + "')";
        } else {
            t += "&trawk::Pick('" + redir + "', " + target + ") &&\n" + indent(level + 1);
            handle = "$trawk::fh";
            lparen = "(";
            rparen = ")";
            check = " || &trawk::Failed('writing', $trawk::fh)";
        }
        saw_fh = 1;
    }
    t += lparen + (is_printf ? "printf" : "print");
    if (saw_fh)
        t += " " + handle;
    std::string list = gen(1, level, op_arg(node, 1), 0);
    if (list.empty() && lval_field)
        list = rebuilt_record(true);
    if (list.empty())
        t += " $_";
    else if (!saw_fh && list[0] == '(')
        t += " (" + list + ")";
    else
        t += " " + list;
    return t + rparen + check;
}

std::string gen_getline(int node, int useval, int level) {
    std::string t = useval ? "(" : "";
    int len = op_len(node);
    int target = len >= 1 ? op_arg(node, 1) : 0;
    if (is_record(target))
        target = 0;   // getline $0 is getline
    int n = target ? 1 : 0;
    std::string var = target ? gen(0, level, target, 0) : "$_";
    t += var;
    std::string arg;
    if (len == 3) {
        n |= 2;
        std::string source = gen(1, level, op_arg(node, 3), 0);
        std::string redir = gen(0, level, op_arg(node, 2), 0);
        bool command = redir == "|";
        if (!do_fancy_opens) {
            std::string body;
            char quote;
            if (!literal_body(source, body, quote))
                Myfatal("Internal error: OGETLINE %s", source.c_str());
            std::string handle = handle_for(body, command ? "-|" : "<");
            arg = open_call(handle, std::string(command ? "'-|', " : "'<', ") + quote + body + quote);
        } else {
            arg = source;
        }
        if (command)
            arg += ", '|'";
    }
    if (target)
        arg = var + (arg.empty() ? "" : ", ") + arg;
    t += " = &trawk::Getline" + std::to_string(n) + "(" + arg + ")";
    // As a value it is the status alone (a copy: 0 at the end of the input),
    // also in a list.
    if (useval)
        t += ",0+$trawk::getline_ok)[1]";
    saw_getline |= 1 << n;
    return t;
}

std::string gen_forin(int node, int level) {
    int loop = op_arg(node, 1);
    std::string expr = gen(1, level, loop, 0);
    size_t dollar = expr.find('$');
    size_t open = dollar == std::string::npos ? dollar : expr.find_first_of("{[", dollar);
    if (open == std::string::npos)
        Myfatal("Illegal for loop: %s", expr.c_str());
    std::string array = expr.substr(dollar + 1, open - dollar - 1);
    std::string var;
    std::string t;
    if (symtab_true(array + "[]")) {
        // Elements of such an array live from index 0 under the keys 1 to n.
        var = op_type(loop) == ODEFINED ? gen(1, level, op_arg(loop, 2), 0) : expr;
        t = "foreach " + var + " (1 .. $#" + array + "+1) ";
    } else {
        size_t i = open + 1;
        while (i < expr.size() && (expr[i] & 0x7f) != '}' && (expr[i] & 0x7f) != ']') {
            size_t j = next_byte(expr, i);
            var.append(expr, i, j - i);
            i = j;
        }
        t = "foreach " + var + " (keys %" + array + ") ";
    }
    return t + gen(0, level, op_arg(node, 2), 0);
}

// ---------------------------------------------------------------- expressions

const char *string_relop(const std::string &op) {
    if (op == "==") return "eq";
    if (op == "!=") return "ne";
    if (op == "<") return "lt";
    if (op == "<=") return "le";
    if (op == ">") return "gt";
    if (op == ">=") return "ge";
    return nullptr;
}

std::string gen_relop(int node, int level, int *num) {
    std::string op = op_text(op_arg(node, 1));
    int ln, rn;
    std::string l = gen(1, level, op_arg(node, 2), &ln, 56);
    std::string r = gen(1, level, op_arg(node, 3), &rn, 56);
    int n = ln | rn;
    if (n == 0 || (rn == 0 && !r.empty() && is_quote(r[0]))) {
        if (const char *sop = string_relop(op))
            op = sop;
        if (!has_quote(l) && !has_quote(r))
            n |= 2;
    }
    *num = 1;
    std::string t = l;
    t += ((n & 2) && !(n & 1)) ? static_cast<char>(DOUBT) : ' ';
    return t + op + " " + r;
}

std::string gen_str(int node) {
    const char *body = op_text(op_arg(node, 1));
    bool dq = strchr(body, '\'') || strchr(body, '\\');
    STRBUF *s = str_new(0);
    for (const char *p = body; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\\' && p[1]) {
            unsigned char d = static_cast<unsigned char>(p[1]);
            if (d == 'v') {   // awk's vertical tab, by its code
                str_protect_text(s, "\\013");
                p++;
                continue;
            }
            // Escapes that mean the same in a double-quoted Zarn literal,
            // octal and hexadecimal codes among them.
            if (strchr("nt\"$\\abfrx01234567", d)) {
                str_protect(s, c);
                str_protect(s, d);
                p++;
                continue;
            }
            str_protect(s, '\\');
            str_protect(s, '\\');
            continue;
        }
        if (c == '@' && dq)
            str_protect(s, '\\');   // no array interpolation in the literal
        str_protect(s, c);
    }
    std::string q = dq ? "\"" : "'";
    std::string t = q + text_of(s) + q;
    str_free(s);
    return t;
}

// A pattern: octal escapes become one-byte classes, '@' never interpolates.
std::string pattern_body(const char *pat) {
    STRBUF *s = str_new(0);
    bool in_brackets = false;
    for (const char *p = pat; *p; p++) {
        if (!in_brackets && *p == '[') {
            // A '^' and a ']' right after the '[' belong to the class.
            in_brackets = true;
            str_protect(s, '[');
            if (p[1] == '^')
                str_protect(s, static_cast<unsigned char>(*++p));
            if (p[1] == ']')
                str_protect(s, static_cast<unsigned char>(*++p));
            continue;
        }
        if (in_brackets && p[0] == '[' && p[1] == ':') {
            if (const char *end = strstr(p + 2, ":]")) {   // a named class
                for (; p < end + 1; p++)
                    str_protect(s, static_cast<unsigned char>(*p));
                str_protect(s, ']');
                continue;
            }
        }
        if (in_brackets && *p == ']')
            in_brackets = false;
        if (in_brackets && *p == '$')
            str_protect(s, '\\');   // a plain '$' in a class, never a variable
        if (p[0] == '\\' && isdigit((unsigned char)p[1]) && isdigit((unsigned char)p[2]) &&
            isdigit((unsigned char)p[3])) {
            str_protect(s, '[');
            for (int i = 0; i < 4; i++)
                str_protect(s, static_cast<unsigned char>(p[i]));
            str_protect(s, ']');
            p += 3;
            continue;
        }
        if (p[0] == '\\' && p[1]) {
            str_protect(s, '\\');
            str_protect(s, static_cast<unsigned char>(*++p));
            continue;
        }
        if (*p == '@')
            str_protect(s, '\\');
        str_protect(s, static_cast<unsigned char>(*p));
    }
    std::string t = text_of(s);
    str_free(s);
    return t;
}

std::string gen_var(int node, int level, int *num, int *prec) {
    int type = op_type(node);
    std::string name = op_text(op_arg(node, 1));
    const char *prefix = type == OSTAR ? "*" : type == ODELETE ? "delete $"
                       : type == ODEFINED ? "defined $" : "$";
    *prec = type == ODEFINED ? P_DEFINED : P_MAX;
    *num = 0;
    std::string t = prefix + name;
    if (op_len(node) == 1) {
        if (symtab_true(name))
            *num = 2;
        if (t == "$FNR") {
            t = "($.-$trawk::FNRbase)";
            *num = 1;
            saw_FNR = 1;
        } else if (t == "$NR") {
            t = "$.";
            *num = 1;
            saw_NR = 1;
        } else if (t == "$NF") {
            t = "($#trawk::Fld+1)";
            *num = 1;
        } else if (t == "$0") {
            t = "$_";
        } else if (t == "$ARGC") {
            t = "($#ARGV+2)";
        }
        return t;
    }
    std::string sub = gen(1, level, op_arg(node, 2), 0);
    if (name == "ARGV" && sub == "0") {
        saw_argv0 = 1;
        return std::string(prefix) + "trawk::ARGV0";
    }
    STRBUF *s = str_make(t.c_str());
    if (symtab_true(name + "[]")) {
        str_cat(s, "[(");
        cat(s, sub);
        str_protect(s, ')');
        str_cat(s, "-1]");
    } else {
        str_cat(s, "{");
        cat(s, sub);
        str_protect(s, '}');
    }
    t = text_of(s);
    str_free(s);
    return t;
}

std::string gen_builtin(int node, int level) {
    static const struct { int type; const char *name; } names[] = {
        {OLENGTH, "length("}, {OLOG, "log("}, {OEXP, "exp("}, {OSQRT, "sqrt("},
        {OINT, "int("}, {OSRAND, "srand("}, {OSYSTEM, "system("}, {OSIN, "sin("},
        {OCOS, "cos("}, {OATAN2, "atan2("},
    };
    int type = op_type(node);
    const char *fn = "";
    for (const auto &n : names)
        if (n.type == type)
            fn = n.name;
    std::string arg = op_len(node) ? gen(1, level, op_arg(node, 1), 0) : "";
    if (arg.empty())
        arg = lval_field ? rebuilt_record(false) : "$_";
    if (type == OLENGTH && arg == "$_" && !do_chop)
        return "(length($_) - 1)";
    if (type == OSYSTEM)   // run by the shell, valued by the exit status
        return "(system('/bin/sh', '-c', " + arg + ") >> 8)";
    return fn + arg + ")";
}

// The value of a number literal, perhaps negated, or false when the op is
// none.
bool literal_value(int node, double &value) {
    bool negated = op_type(node) == OUMINUS;
    if (negated)
        node = op_arg(node, 1);
    if (op_type(node) != ONUM || !*op_text(op_arg(node, 1)))
        return false;
    value = strtod(op_text(op_arg(node, 1)), nullptr);
    if (negated)
        value = -value;
    return true;
}

// awk's substr counts from 1: a literal start below 1 starts at the first
// character, and a literal length below 0 takes none.
std::string gen_substr(int node, int level) {
    std::string t = "substr(" + gen(1, level, op_arg(node, 1), 11);
    double value;
    if (literal_value(op_arg(node, 2), value) && value < 1)
        t += ", 0";
    else
        t += ", (" + gen(1, level, op_arg(node, 2), 11) + ")-1";
    if (op_len(node) > 2) {
        if (literal_value(op_arg(node, 3), value) && value < 0)
            t += ", 0";
        else
            t += ", " + gen(1, level, op_arg(node, 3), 11);
    }
    return t + ")";
}

// Whether the op is a string literal of one character, and which.
bool one_character_literal(int node, char &c) {
    if (op_type(node) != OSTR)
        return false;
    const char *body = op_text(op_arg(node, 1));   // escapes as written
    if (body[0] && !body[1] && body[0] != '\\')
        c = body[0];
    else if (body[0] == '\\' && body[1] && strchr("$\\\"", body[1]) && !body[2])
        c = body[1];
    else
        return false;
    c = static_cast<char>(c & 0x7f);
    return true;
}

std::string gen_split(int node, int useval, int level) {
    std::string array = gen(0, level, op_arg(node, 2), 0);
    std::string sep;
    std::string limit = ", -1)";
    if (op_len(node) == 3) {
        sep = gen(1, level, op_arg(node, 3), 0);
        char c;
        if (one_character_literal(op_arg(node, 3), c)) {
            if (strchr("*+?.[]()|^$\\/", c))
                sep = std::string("/\\") + c + "/";
            else if (c == ' ')
                sep = "' '";
            else
                sep = std::string("/") + c + "/";
            if (c == ' ')
                limit = ")";   // blank splitting drops a trailing empty field
        } else if (sep == "''") {
            limit = ")";   // one field per character, none after the last
        }
    } else if (const_FS == ' ' || (!const_FS && !saw_FS)) {
        sep = "' '";
        limit = ")";
    } else if (const_FS) {
        sep = fs_class(const_FS);
    } else {
        sep = "$FS";
    }
    // As a value, the count of fields, also where a list is taken.
    std::string t = useval ? "scalar(@" : "@";
    std::string text = gen(1, level, op_arg(node, 1), 11);
    if (sep == "$FS")
        t += array + " = " + split_by_fs(text);
    else
        t += array + " = split(" + sep + ", " + text + limit;
    if (useval)
        t += ")";
    return t;
}

std::string gen_subst(int node, int useval, int level) {
    bool global = op_type(node) == OGSUB;
    bool parens = false;
    std::string prefix = "s";
    bool on_record = true;
    if (op_len(node) == 3) {
        std::string target = gen(1, level, op_arg(node, 3), 86);
        if (target != "$_") {
            prefix = target + " =~ s";
            parens = true;
            on_record = false;
        }
    }
    int repl = op_arg(node, 2);
    std::string setup, replacement;
    if (op_type(repl) == OSTR) {
        STRBUF *s = str_new(0);
        for (const char *p = op_text(op_arg(repl, 1)); *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (c == '\\' && p[1] == '\\' && p[2] == '&') {
                str_protect(s, '&');   // "\\&" is a literal '&'
                p += 2;
                continue;
            }
            if (c == '\\' && p[1]) {
                // An escape the lexer or the program wrote stays as it is.
                str_protect(s, c);
                str_protect(s, static_cast<unsigned char>(*++p));
                continue;
            }
            if (c == '&') {
                str_protect(s, '$');
                str_protect(s, '&');
                continue;
            }
            if (c == '$' || c == '/' || c == '@')
                str_protect(s, '\\');
            str_protect(s, c);
        }
        replacement = text_of(s) + (global ? "/g" : "/");
        str_free(s);
    } else {
        // The replacement's value is used as text, '&' standing for the match.
        parens = true;
        setup = "$trawk::s_ = (" + gen(1, level, repl, 0) + "), ";
        replacement = std::string("&trawk::Subst($&, $trawk::s_)") + (global ? "/ge" : "/e");
        saw_subst = 1;
    }
    int pat = op_arg(node, 1);
    int ptype = op_type(pat);
    bool sequence = !setup.empty();   // a list of steps, its value the last
    std::string t;
    if (ptype == OREGEX) {
        t = setup + prefix + gen(1, level, pat, 0) + replacement;
    } else if ((ptype == OFLD && !split_to_array) || (ptype == OVAR && op_len(pat) == 1)) {
        t = setup + prefix + "/" + gen(1, level, pat, 0) + "/" + replacement;
    } else {
        parens = true;
        sequence = true;
        t = "$trawk::s = " + gen(1, level, pat, P_ASSIGN) + ", " + setup + prefix + "/$trawk::s/" + replacement;
    }
    if (on_record && do_split)
        t = resplit(t);   // hands back the value of the substitution
    else if (useval && sequence)
        t = "scalar(" + t + ")";
    else if (useval && parens)
        t = "(" + t + ")";
    if (useval)
        t = "(" + t + " || 0)";   // no substitution counts 0, not the empty text
    return t;
}

int minprec_concat(int node) { return op_type(node) == OCONCAT ? 75 : 76; }

// Whether the op is a number literal of value zero.
bool is_zero(int node) {
    double value;
    return literal_value(node, value) && value == 0;
}

// NF and ARGC are counts of arrays (the fields, and ARGV with ARGV[0] kept
// apart): the array's last index is the count less the offset.
struct CountedArray {
    const char *last;   // the array's last index
    int offset;
};

bool is_plain_var(int node, const char *name) {
    return op_type(node) == OVAR && op_len(node) == 1 && strcmp(op_text(op_arg(node, 1)), name) == 0;
}

bool counted_array(int node, CountedArray &c) {
    if (is_nf(node))
        c = {"$#trawk::Fld", 1};
    else if (is_plain_var(node, "ARGC"))
        c = {"$#ARGV", 2};
    else
        return false;
    return true;
}

// An assignment to a count cuts or extends its array.  The value of the
// assignment is the new count.
std::string assign_count(const CountedArray &c, const std::string &op, int node, int level, int *num,
                         int useval) {
    *num = 1;
    const std::string last = c.last;
    const std::string offset = std::to_string(c.offset);
    std::string t;
    if (op == "+=" || op == "-=") {
        t = last + " " + op + " " + gen(1, level, op_arg(node, 3), 15);
    } else if (op == "=") {
        t = last + " = " + gen(1, level, op_arg(node, 3), 76) + " - " + offset;
    } else {
        std::string arith = op.substr(0, op.size() - 1);   // "*", "/", "%" or "**"
        int right = arith == "**" ? 95 : 81;
        t = last + " = (" + last + "+" + offset + ") " + arith + " " +
            gen(1, level, op_arg(node, 3), right) + " - " + offset;
    }
    return useval ? "(" + t + ") + " + offset : t;
}

// An increment or decrement of a count: the value is the count before
// (postfix) or after (prefix) the step.
std::string step_count(const CountedArray &c, bool prefix, bool up, int useval) {
    std::string step = up ? "++" : "--";
    std::string t = prefix ? step + c.last : c.last + step;
    return useval ? "(" + t + " + " + std::to_string(c.offset) + ")" : t;
}

}  // namespace

// ---------------------------------------------------------------- the record

bool is_record(int node) {
    if (!node)
        return false;
    if (op_type(node) == OVAR)
        return op_len(node) == 1 && strcmp(op_text(op_arg(node, 1)), "0") == 0;
    if (op_type(node) != OVFLD)
        return false;
    int e = op_arg(node, 1);
    return is_zero(op_type(e) == OPAREN ? op_arg(e, 1) : e);
}

// ---------------------------------------------------------------- state

void walk_reset() {
    for (int i = 1; i <= arymax; i++) {
        safefree(nameary[i]);
        nameary[i] = nullptr;
    }
    arymax = 0;
    str_free(opens);
    str_free(subs);
    opens = subs = nullptr;
    hfree(fhtab);
    fhtab = nullptr;
    saw_getline = saw_FNR = exitval = realexit = subretnum = saw_fh = saw_argv0 = saw_subst = 0;
    saw_open = 0;
    in_begin_code = in_function = exit_unwinds = exit_in_function = 0;
    saw_split_fs = saw_fmod = saw_resplit = saw_NR = 0;
}

// ---------------------------------------------------------------- protected text

void str_protect(STRBUF *str, unsigned char c) {
    if (c >= 0x7f) {
        char pair[2] = {static_cast<char>(PROT_ESC), static_cast<char>(c)};
        str_ncat(str, pair, 2);
        return;
    }
    char b = static_cast<char>(c | 0x80);
    str_ncat(str, &b, 1);
}

void str_protect_text(STRBUF *str, const char *text) {
    for (; *text; text++)
        str_protect(str, static_cast<unsigned char>(*text));
}

char *unprotect(const char *text) {
    char *out = static_cast<char *>(safemalloc(strlen(text) + 1));
    char *d = out;
    for (const char *p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == PROT_ESC && p[1])
            *d++ = *++p;
        else
            *d++ = static_cast<char>(c & 0x7f);
    }
    *d = '\0';
    return out;
}

// ---------------------------------------------------------------- layout helpers

void tab(STRBUF *str, int level) {
    for (; level >= 2; level -= 2)
        str_cat(str, "\t");
    if (level == 1)
        str_cat(str, "    ");
}

void fixtab(STRBUF *str, int level) {
    std::string t = text_of(str);
    fixtab_std(t, level);
    str_set(str, t.c_str());
}

void addsemi(STRBUF *str) {
    std::string t = text_of(str);
    addsemi_std(t);
    str_set(str, t.c_str());
}

void emit_split(STRBUF *str, int level) {
    if (split_to_array)
        str_cat(str, "@trawk::Fld");
    else
        cat(str, "(" + field_list(",") + ")");
    // A blank separator splits at runs of white space, with no empty field
    // after trailing blanks.
    if (const_FS == ' ' || (!const_FS && !saw_FS))
        str_cat(str, " = split(' ', $_);\n");
    else if (const_FS)
        cat(str, " = split(" + fs_class(const_FS) + ", $_, -1);\n");
    else
        cat(str, " = " + split_by_fs("$_") + ";\n");
    tab(str, level);
}

// ---------------------------------------------------------------- the generator

// What a node turns into: its text, the precedence of the text's outermost
// operator, and whether its value is numeric.
struct WalkOut {
    std::string t;
    int prec = P_MAX;
    int num = 0;
};

// The program, its pattern-action hunks and anything else: the parts in order.
bool walk_structure(int type, int node, int /*useval*/, int level, int /*minprec*/, WalkOut &o) {
    const int len = op_len(node);
    auto arg = [node](int i) { return op_arg(node, i); };
    std::string &t = o.t;
    int &prec = o.prec;
    int &num = o.num;
    switch (type) {
        case OPROG:
            t = gen_prog(node);
            break;
        case OHUNKS:
        case OJUNK:
        case OREDIR:
        default:
            if (len > 5)
                Myfatal("Garbage length in walk");
            for (int i = 1; i <= len; i++)
                t += gen(0, level, arg(i), 0);
            break;
        case OHUNK:
            if (len == 1) {
                int print = oper1(OPRINT, 0);
                t = seq({gen(0, level, print, 0), " if ", gen(1, level, arg(1), 0), ";"});
            } else {
                std::string sel = gen(1, level, arg(1), 0);
                if (sel.empty()) {
                    t = gen(0, level, arg(2), 0);
                } else {
                    t = "if (" + sel + ") {\n" + indent(level + 1);
                    t += gen(0, level + 1, arg(2), 0);
                    fixtab_std(t, level);
                    t += "}\n" + indent(level);
                }
            }
            break;
        case OPAT:
            t = gen(1, level, arg(1), &num, 0);
            break;
        case ORANGE:
            t = seq({gen(1, level, arg(1), 26), " .. ", gen(1, level, arg(2), 26)});
            prec = P_DOTDOT;
            break;

    }
    return true;
}

// Statements.
bool walk_statement(int type, int node, int useval, int level, int /*minprec*/, WalkOut &o) {
    const int len = op_len(node);
    auto arg = [node](int i) { return op_arg(node, i); };
    std::string &t = o.t;
    int &prec = o.prec;
    switch (type) {
        case OSTATES:
            t = seq({gen(0, level, arg(1), 0), gen(0, level, arg(2), 0)});
            break;
        case OSTATE: {
            t = gen(0, level, arg(1), 0);
            // An element named alone is created, as awk does; it keeps a
            // value it has.
            if (arg(1) && op_type(arg(1)) == OVAR && op_len(arg(1)) == 2)
                t += " //= ''";
            if (len >= 2 && arg(2)) {
                std::string term = gen(0, level, arg(2), 0);
                if (!term.empty() && term[0] == ';') {
                    addsemi_std(t);
                    t += term.substr(1);
                } else {
                    t += term;
                }
            }
            break;
        }
        case OSEMICOLON:
        case OSNEWLINE:
            t = ";\n" + indent(level);
            break;
        case ONEWLINE:
            t = "\n" + indent(level);
            break;
        case OCOMMENT:
            t = comment(op_text(arg(1))) + indent(level);
            break;
        case OSCOMMENT:
            t = ";" + comment(op_text(arg(1))) + indent(level);
            break;
        case OBLOCK:
            t = "{";
            if (len > 1 && arg(2))
                t += gen(0, level + 1, arg(2), 0);
            fixtab_std(t, level + 1);
            t += gen(0, level + 1, arg(1), 0);
            addsemi_std(t);
            fixtab_std(t, level);
            t += "}\n" + indent(level);
            if (len > 2 && arg(3))
                t += gen(0, level, arg(3), 0);
            break;
        case OIF:
            t = seq({"if (", gen(1, level, arg(1), 0), ") ", gen(0, level, arg(2), 0)});
            if (len > 2) {
                int els = arg(3);
                if (els && op_type(els) == OBLOCK && op_arg(els, 1) && op_type(op_arg(els, 1)) == OIF)
                    t += "els" + gen(0, level, op_arg(els, 1), 0);
                else
                    t += "else " + gen(0, level, els, 0);
            }
            break;
        case OWHILE:
            t = seq({"while (", gen(1, level, arg(1), 0), ") ", gen(0, level, arg(2), 0)});
            break;
        case ODO: {
            std::string body = gen(0, level, arg(1), 0);
            while (!body.empty() && (body.back() == ' ' || body.back() == '\t'))
                body.pop_back();
            if (!body.empty() && body.back() == '\n')
                body.pop_back();
            t = "do " + body + " while (" + gen(1, level, arg(2), 0) + ");";
            break;
        }
        case OFOR: {
            int init_num;
            std::string init = gen(1, level, arg(1), &init_num, 0);
            std::string cond = gen(1, level, arg(2), 0);
            size_t run = 0;
            while (run < init.size() && (isalnum(static_cast<unsigned char>(init[run])) ||
                                         (init[run] && strchr("$_:", init[run]))))
                run++;
            if (init_num && run >= 2 && cond.compare(0, run, init, 0, run) == 0) {
                for (size_t i = 0; i < cond.size(); i = next_byte(cond, i))
                    if (static_cast<unsigned char>(cond[i]) == DOUBT)
                        cond[i] = ' ';
            }
            t = seq({"for (", init, "; ", cond, "; ", gen(1, level, arg(3), 0), ") ",
                     gen(0, level, arg(4), 0)});
            break;
        }
        case OFORIN:
            t = gen_forin(node, level);
            break;
        case OBREAK:
            t = "last";
            break;
        case ONEXT:
            t = "next line";
            break;
        case OCONTINUE:
            t = "next";
            break;
        case OEXIT:
            if (realexit) {
                t = "exit";
                if (len && arg(1)) {
                    t += " " + gen(1, level, arg(1), 61);
                    exitval = 1;
                } else if (exitval) {
                    t += " $trawk::ExitValue";   // a bare exit keeps the status set before
                }
                prec = P_DEFINED;
            } else {
                if (len && arg(1)) {
                    t = "$trawk::ExitValue = " + gen(1, level, arg(1), 15) + "; ";
                    exitval = 1;
                }
                if (in_begin_code || in_function) {
                    // No input loop to leave here: unwind to the END code.
                    t += std::string("die ") + exit_mark;
                    exit_unwinds = 1;
                    if (in_function)
                        exit_in_function = 1;
                } else {
                    t += "last line";
                }
            }
            break;
        case ORETURN:
            if (len && arg(1)) {
                int n;
                t = "return " + gen(1, level, arg(1), &n, 61);
                if (n)
                    subretnum = 1;
            } else {
                t = "return";
            }
            break;
        case OUSERDEF:
            t = gen_userdef(node, level);
            break;
        case OPRINT:
        case OPRINTF:
            t = gen_print(node, level);
            break;
        case OGETLINE:
            t = gen_getline(node, useval, level);
            break;
        case OCLOSE: {
            std::string a = len ? gen(1, level, arg(1), 0) : "";
            if (!do_fancy_opens) {
                std::string body;
                char quote;
                if (!literal_body(a, body, quote))
                    Myfatal("Internal error: OCLOSE %s", a.c_str());
                t = "close " + handle_for(body, ">");
            } else {
                t = "&trawk::Close(" + a + ")";
            }
            break;
        }

    default:
        return false;
    }
    return true;
}

// The operators spelt as in awk: each operand's least precedence, the text
// between them (a third operand, when the node has one, follows with no
// text), the precedence of the result and whether it is numeric (the
// pattern forms of || and && are not).
struct Spelling {
    int type;
    int left;
    const char *between;
    int right;
    const char *third_before;  // null: no third operand
    int third;
    int prec;
    int num;
};
const Spelling spellings[] = {
    {OCOMMA, 10, ", ", 0, "", 11, P_COMMA, 0},
    {OCOND, 20, " ? ", 21, " : ", 21, P_COND, 0},
    {OCOROR, 30, " || ", 31, "", 31, P_OROR, 1},
    {OPOROR, 30, " || ", 31, "", 31, P_OROR, 0},
    {OCANDAND, 35, " && ", 36, "", 36, P_ANDAND, 1},
    {OPANDAND, 35, " && ", 36, "", 36, P_ANDAND, 0},
    {OADD, 75, " + ", 76, nullptr, 0, P_ADD, 1},
    {OSUBTRACT, 75, " - ", 76, nullptr, 0, P_ADD, 1},
    {OMULT, 80, " * ", 81, nullptr, 0, P_MUL, 1},
    {ODIV, 80, " / ", 81, nullptr, 0, P_MUL, 1},
    {OPOW, 96, " ** ", 95, nullptr, 0, P_POW, 1},
};

bool walk_spelt_operator(int type, int node, int level, WalkOut &o) {
    for (const Spelling &s : spellings) {
        if (s.type != type)
            continue;
        o.t = seq({gen(1, level, op_arg(node, 1), s.left), s.between, gen(1, level, op_arg(node, 2), s.right)});
        if (s.third_before)
            o.t += seq({s.third_before, gen(1, level, op_arg(node, 3), s.third)});
        o.prec = s.prec;
        o.num = s.num;
        return true;
    }
    return false;
}

// The other operators.
bool walk_operator(int type, int node, int useval, int level, int minprec, WalkOut &o) {
    auto arg = [node](int i) { return op_arg(node, i); };
    std::string &t = o.t;
    int &prec = o.prec;
    int &num = o.num;
    int n1 = 0;
    switch (type) {
        case OASSIGN: {
            std::string op = op_text(arg(1));
            prec = P_ASSIGN;
            if (CountedArray c; counted_array(arg(2), c)) {
                t = assign_count(c, op, node, level, &num, useval);
            } else if (op == "%=") {
                std::string lvalue = gen(0, level, arg(2), 16);
                t = lvalue + " = " + fmod_call(lvalue, gen(1, level, arg(3), 11));
            } else {
                t = seq({gen(0, level, arg(2), 16), " ", op, " ", gen(1, level, arg(3), &num, 15)});
            }
            if (op.size() > 1)
                num = 1;
            if (is_record(arg(2)) && do_split) {
                t = resplit(t);
                prec = P_MAX;
            }
            break;
        }
        case ORELOP:
            t = gen_relop(node, level, &num);
            prec = P_REL;
            break;
        case OCONCAT:
            t = seq({gen(1, level, arg(1), minprec_concat(arg(1))), " . ",
                     gen(1, level, arg(2), minprec_concat(arg(2)))});
            prec = P_ADD;
            break;
        case OMOD: {
            std::string l = gen(1, level, arg(1), 11);
            t = fmod_call(l, gen(1, level, arg(2), 11));
            num = 1;
            break;
        }
        case OMATCHOP: {
            std::string op = op_text(arg(1));
            t = seq({gen(1, level, arg(2), 86), " ", op == "~" ? "=~" : op, " ",
                     gen(1, level, arg(3), 86)});
            prec = P_MATCH;
            num = 1;
            break;
        }
        case OCNOT:
        case OPNOT:
            t = "!" + gen(1, level, arg(1), 90);
            prec = P_UNARY;
            num = type == OCNOT;
            break;
        case OUMINUS:
            t = gen(1, level, arg(1), 90);
            // A space keeps - -x and - --x from reading as a decrement.
            t = (!t.empty() && t[0] == '-' ? "- " : "-") + t;
            prec = P_UNARY;
            num = 1;
            break;
        case OPOSTINCR:
        case OPOSTDECR:
            if (CountedArray c; counted_array(arg(1), c)) {
                t = step_count(c, false, type == OPOSTINCR, useval);
                num = 1;
                break;
            }
            t = gen(1, level, arg(1), 101) + (type == OPOSTINCR ? "++" : "--");
            prec = P_INCR;
            num = 1;
            break;
        case OPREINCR:
        case OPREDECR:
            if (CountedArray c; counted_array(arg(1), c)) {
                t = step_count(c, true, type == OPREINCR, useval);
                num = 1;
                break;
            }
            t = (type == OPREINCR ? "++" : "--") + gen(1, level, arg(1), 101);
            prec = P_INCR;
            num = 1;
            break;
        case OUPLUS:
            // The '+' is dropped; the operand keeps its own grouping.
            t = gen(useval, level, arg(1), &n1, minprec);
            num = 1;
            break;
        case OCPAREN:
        case ORPAREN:
        case OMPAREN:
        case OPAREN:
        case OPPAREN:
            t = "(" + gen(useval, level, arg(1), &num, 0) + ")";
            if (type == OPPAREN)
                num = 0;
            break;
    default:
        return false;
    }
    return true;
}

// Terms: constants, variables, fields and the built-in functions.
bool walk_term(int type, int node, int useval, int level, int /*minprec*/, WalkOut &o) {
    auto arg = [node](int i) { return op_arg(node, i); };
    std::string &t = o.t;
    int &prec = o.prec;
    int &num = o.num;
    switch (type) {
        case ONUM:
            t = op_text(arg(1));
            // awk numbers are decimal: leading zeros do not make them octal.
            while (t.size() > 1 && t[0] == '0' && isdigit(static_cast<unsigned char>(t[1])))
                t.erase(0, 1);
            num = 1;
            break;
        case OSTRING:
            t = op_text(node);
            break;
        case OSTR:
            t = gen_str(node);
            break;
        case OREGEX:
            t = "/" + pattern_body(op_text(arg(1))) + "/";
            break;
        case OVAR:
        case OSTAR:
        case ODELETE:
        case ODEFINED:
            t = gen_var(node, level, &num, &prec);
            break;
        case OFLD: {
            std::string k = op_text(arg(1));
            if (split_to_array)
                t = "$trawk::Fld[(" + k + ")-1]";
            else
                t = field_name(atoi(k.c_str()));
            break;
        }
        case OVFLD: {
            int e = arg(1);
            if (op_type(e) == OPAREN)
                e = op_arg(e, 1);
            if (is_zero(e))
                t = "$_";   // $(0) is the record
            else
                t = "$trawk::Fld[(" + gen(1, level, e, 0) + ")-1]";
            break;
        }
        case OLENGTH:
        case OLOG:
        case OEXP:
        case OSQRT:
        case OINT:
        case OSRAND:
        case OSYSTEM:
        case OSIN:
        case OCOS:
        case OATAN2:
            t = gen_builtin(node, level);
            num = 1;
            break;
        case ORAND:
            t = "rand(1)";
            break;
        case OSUBSTR:
            t = gen_substr(node, level);
            break;
        case OINDEX:
            t = seq({"(1+index(", gen(1, level, arg(1), 11), ", ", gen(1, level, arg(2), 11), "))"});
            num = 1;
            break;
        case OSPRINTF:
            t = "sprintf(" + gen(1, level, arg(1), 0) + ")";
            break;
        case OMATCH:
            t = seq({gen(1, level, arg(1), 86), " =~ ", gen(1, level, arg(2), 86),
                     " ? scalar($RLENGTH = length($&), $RSTART = length($`)+1)"
                     " : scalar($RLENGTH = -1, $RSTART = 0)"});
            prec = P_ANDAND;
            num = 1;
            break;
        case OSPLIT:
            t = gen_split(node, useval, level);
            num = 1;
            break;
        case OUSERFUN: {
            std::string name = gen(0, level, arg(1), 0);
            std::string args = gen(1, level, arg(2), 0);
            if (name == "toupper" || name == "tolower") {
                t = (name == "toupper" ? "uc(" : "lc(") + args + ")";
                break;
            }
            t = "&" + name + "(" + args + ")";
            num = symtab_int(name + "(");
            break;
        }
        case OSUB:
        case OGSUB:
            t = gen_subst(node, useval, level);
            num = 1;
            break;
    
    default:
        return false;
    }
    return true;
}

STRBUF *walk(int useval, int level, int node, int *numericptr, int minprec) {
    NestGuard nesting;
    *numericptr = 0;
    if (!node)
        return str_make("");
    const int type = op_type(node);
    WalkOut o;
    if (!walk_statement(type, node, useval, level, minprec, o) &&
        !walk_spelt_operator(type, node, level, o) &&
        !walk_operator(type, node, useval, level, minprec, o) &&
        !walk_term(type, node, useval, level, minprec, o))
        walk_structure(type, node, useval, level, minprec, o);
    std::string &t = o.t;
    if (useval && o.prec < minprec)
        t = "(" + t + ")";
    STRBUF *str = str_new(0);
    str_nset(str, t.data(), static_cast<int>(t.size()));
    *numericptr = o.num;
    return str;
}

// ---------------------------------------------------------------- analysis

int numericize(int node) {
    if (node && op_type(node) == OVAR && op_len(node) == 1) {
        std::string name = gen(0, 0, op_arg(node, 1), 0);
        hstore(symtab, name.c_str(), str_make("1"));
    }
    return node;
}

int prewalk(int numit, int level, int node, int *numericptr) {
    NestGuard nesting;
    *numericptr = 0;
    if (!node)
        return 0;
    int type = op_type(node);
    int len = op_len(node);
    int num = 0;
    int n;
    auto arg = [node](int i) { return op_arg(node, i); };
    auto visit = [&](int nit, int lev, int i) {
        int r;
        prewalk(nit, lev, arg(i), &r);
        return r;
    };
    auto visit_all = [&](int nit) {
        for (int i = 1; i <= len; i++)
            visit(nit, level, i);
    };

    switch (type) {
    case OSTRING:
    case OGETLINE:
    case ONEWLINE:
    case OSNEWLINE:
    case OSEMICOLON:
    case OCOMMENT:
    case OSCOMMENT:
    case OBREAK:
    case ONEXT:
    case OCONTINUE:
    case ORAND:
        break;
    case OPROG:
        visit(0, level, 1);
        if (arg(2))
            visit(0, level, 2);
        visit(0, level + 1, 3);
        visit(0, level, 4);
        break;
    case OHUNKS:
        visit(0, level, 1);
        visit(0, level, 2);
        if (len > 2)
            visit(0, level, 3);
        break;
    case ORANGE:
        visit(1, level, 1);
        visit(1, level, 2);
        break;
    case OHUNK:
        visit(0, level, 1);
        if (len > 1)
            visit(0, arg(1) ? level + 1 : level, 2);
        break;
    case OCPAREN:
    case ORPAREN:
    case OMPAREN:
    case OPAREN:
        num = visit(0, level, 1);
        break;
    case OCANDAND:
    case OCOROR:
    case ORELOP:
    case OMATCHOP:
        visit_all(0);
        num = 1;
        break;
    case OCNOT:
        visit(0, level, 1);
        num = 1;
        break;
    case OCONCAT:
        visit_all(0);
        break;
    case OASSIGN:
        visit(0, level, 2);
        visit(0, level, 1);
        num = visit(0, level, 3);
        if (num) {
            numericize(arg(2));
        } else if (strlen(op_text(arg(1))) > 1) {
            numericize(arg(2));
            numericize(arg(3));
        }
        break;
    case OADD:
    case OSUBTRACT:
    case OMULT:
    case ODIV:
    case OMOD:
    case OPOW:
    case OPOSTINCR:
    case OPOSTDECR:
    case OPREINCR:
    case OPREDECR:
    case OUMINUS:
    case OUPLUS:
        visit_all(1);
        num = 1;
        break;
    case ONUM:
        visit(0, level, 1);
        num = 1;
        break;
    case OSTR:
    case OREGEX:
    case OFLD:
    case OVFLD:
    case OSPRINTF:
    case OCLOSE:
        if (len)
            visit(0, level, 1);
        break;
    case OINDEX:
    case OMATCH:
        visit_all(0);
        num = 1;
        break;
    case OSPLIT:
        visit(0, level, 2);
        if (len > 2)
            visit(0, level, 3);
        visit(0, level, 1);
        num = 1;
        break;
    case OSUBSTR:
        visit(0, level, 1);
        visit(1, level, 2);
        if (len > 2)
            visit(1, level, 3);
        break;
    case OLENGTH:
    case OLOG:
    case OEXP:
    case OSQRT:
    case OINT:
    case OATAN2:
    case OSIN:
    case OCOS:
    case OSRAND:
    case OSYSTEM:
        if (len)
            visit(type == OLENGTH || type == OSYSTEM ? 0 : 1, level, 1);
        num = 1;
        break;
    case OSUB:
    case OGSUB: {
        if (len > 2)
            visit(0, level, 3);
        int repl = arg(2);
        if (repl && op_len(repl) >= 1)
            prewalk(0, level, op_arg(repl, 1), &n);
        visit(0, level, 1);
        num = 1;
        break;
    }
    case OVAR:
    case ODELETE:
    case ODEFINED:
    case OSTAR:
        visit(0, level, 1);
        if (len == 1 && numit)
            numericize(node);
        if (len == 2)
            visit(0, level, 2);
        break;
    case OCOMMA:
        visit_all(0);
        break;
    case OSTATES:
    case OSTATE:
        visit_all(0);
        break;
    case OPRINT:
    case OPRINTF:
        if (len == 3) {
            visit(0, level, 3);
            visit(0, level, 2);
        }
        visit(type == OPRINT ? 1 : 0, level, 1);
        break;
    case OEXIT:
        if (len)
            visit(1, level, 1);
        break;
    case ORETURN:
        if (len && visit(0, level, 1))
            subretnum = 1;
        break;
    case OIF:
    case OWHILE:
    case OFOR:
        visit_all(0);
        break;
    case OFORIN:
        visit(0, level, 2);
        visit(0, level, 1);
        break;
    case OBLOCK:
        if (len == 2)
            visit(0, level, 2);
        visit(0, level + 1, 1);
        break;
    case OUSERFUN: {
        std::string name = gen(0, level, arg(1), 0);
        fixrargs(name.c_str(), arg(2), 0);
        num = symtab_int(name + "(");
        visit(0, level, 2);
        break;
    }
    case OUSERDEF: {
        subretnum = 0;
        std::string name = gen(0, level - 1, arg(1), 0);
        visit(0, level, 2);
        visit(0, level, 4);
        int body = visit(0, level, 5);
        hstore(symtab, (name + "(").c_str(), str_make(subretnum || body ? "1" : ""));
        break;
    }
    default:
        if (len > 5)
            Myfatal("Garbage length in prewalk");
        visit_all(0);
        break;
    }
    *numericptr = num;
    return 1;
}
