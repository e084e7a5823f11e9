// Growable string records with a free list.
#include "str.h"
#include "util.h"

#include <algorithm>
#include <cstring>

// Records released by str_free are chained here through str_link and handed out again by str_new,
// buffer and all. A record holds text, a number or both, as str_pok and str_nok tell: setters make
// one form valid and drop the other, and str_get formats the number when text is asked for.
// Appending goes through str_ncat, which leaves plain text.
STRBUF *freestrroot;
const char Yes[] = "1";
const char No[] = "";

// Capacity grows but does not shrink, and old contents survive. The buffer may move, so pointers
// into it must be fetched again afterwards.
void growstr(char **buf, int32_t *cap, int32_t n) {
    if (*cap >= n)
        return;
    *buf = static_cast<char *>(*cap ? saferealloc(*buf, n) : safemalloc(n));
    *cap = n;
}

STRBUF *str_new(int len) {
    STRBUF *str;
    if (freestrroot) {
        str = freestrroot;
        freestrroot = str->str_link;
        str->str_link = nullptr;
    } else {
        str = static_cast<STRBUF *>(safemalloc(sizeof(STRBUF)));
        memset(str, 0, sizeof *str);
    }
    if (len > 0)
        growstr(&str->str_ptr, &str->str_cap, len + 1);
    return str;
}

void str_free(STRBUF *str) {
    if (!str)
        return;
    if (str->str_ptr)
        str->str_ptr[0] = '\0';
    str->str_cur = 0;
    str->str_pok = str->str_nok = 0;
    str->str_link = freestrroot;
    freestrroot = str;
}

void str_nset(STRBUF *str, const char *bytes, int n) {
    growstr(&str->str_ptr, &str->str_cap, n + 1);
    memmove(str->str_ptr, bytes, n);
    str->str_ptr[n] = '\0';
    str->str_cur = n;
    str->str_pok = 1;
    str->str_nok = 0;
}

void str_set(STRBUF *str, const char *text) {
    if (!text)
        text = "";
    str_nset(str, text, static_cast<int>(strlen(text)));
}

// The old text stays in the buffer, but with str_pok clear the next str_get formats the number
// over it.
void str_numset(STRBUF *str, double value) {
    str->str_nval = value;
    str->str_pok = 0;
    str->str_nok = 1;
}

// A valid number wins over valid text, so the copy formats its own text when that is needed.
void str_sset(STRBUF *dst, const STRBUF *src) {
    if (!src)
        str_set(dst, "");
    else if (src->str_nok)
        str_numset(dst, src->str_nval);
    else if (src->str_pok)
        str_nset(dst, src->str_ptr, src->str_cur);
    else
        str_set(dst, "");
}

char *str_2ptr(STRBUF *str) {
    static char empty[] = "";
    if (!str)
        return empty;
    growstr(&str->str_ptr, &str->str_cap, 24);
    if (str->str_nok) {
        // Twenty digits with sign, point and an exponent such as e-300 take 27 bytes and a NUL,
        // more than the 24 reserved; snprintf then returns the full length and the second call has
        // room for it.
        int n = snprintf(str->str_ptr, str->str_cap, "%.20g", str->str_nval);
        if (n >= str->str_cap) {
            growstr(&str->str_ptr, &str->str_cap, n + 1);
            snprintf(str->str_ptr, str->str_cap, "%.20g", str->str_nval);
        }
        str->str_cur = n;
    } else {
        str->str_ptr[0] = '\0';
        str->str_cur = 0;
    }
    str->str_pok = 1;
    return str->str_ptr;
}

void str_ncat(STRBUF *str, const char *bytes, int n) {
    // Turns a number into text first, so that the bytes are appended to its digits.
    str_get(str);
    // A text built byte by byte grows by doubling, so that appending stays
    // linear in its length.
    int64_t need = int64_t(str->str_cur) + n + 1;
    if (need > INT32_MAX)
        out_of_memory();   // a record holds at most 2 GiB
    if (need > str->str_cap) {
        int64_t doubled = std::min<int64_t>(2 * int64_t(str->str_cap), INT32_MAX);
        // With 24 bytes allocated, 20 used and 10 to add, need is 31 and the buffer grows to 48.
        int64_t room = std::max(need, doubled);
        growstr(&str->str_ptr, &str->str_cap, static_cast<int32_t>(room));
    }
    memmove(str->str_ptr + str->str_cur, bytes, n);
    str->str_cur += n;
    str->str_ptr[str->str_cur] = '\0';
    str->str_pok = 1;
    str->str_nok = 0;
}

void str_cat(STRBUF *str, const char *text) {
    if (!text)
        return;
    str_ncat(str, text, static_cast<int>(strlen(text)));
}

void str_scat(STRBUF *dst, STRBUF *src) {
    // Must come before str_cur is read: formatting a number sets that length.
    char *text = str_get(src);
    str_ncat(dst, text, src ? src->str_cur : 0);
}

int str_len(STRBUF *str) {
    if (!str || !str->str_ptr)
        return 0;
    str_get(str);
    return str->str_cur;
}

STRBUF *str_make(const char *text) {
    STRBUF *str = str_new(0);
    str_set(str, text);
    return str;
}

// Reads a whole line however long, through a buffer of 4192 bytes.  A NUL
// byte ends the line's text for the lexer, which then goes on with the next
// line; only the end of the input gives null.
char *str_gets(STRBUF *str, FILE *fp) {
    static char buf[4192];
    str_set(str, "");
    int n = 0;
    for (int c; (c = getc(fp)) != EOF;) {
        buf[n++] = static_cast<char>(c);
        if (n == static_cast<int>(sizeof buf) || c == '\n') {
            str_ncat(str, buf, n);
            n = 0;
        }
        if (c == '\n')
            break;
    }
    if (n)
        str_ncat(str, buf, n);
    // An unterminated last line still counts as a line, since its bytes were added above; an empty
    // one holds at least its newline.
    return str->str_cur ? str->str_ptr : nullptr;
}
