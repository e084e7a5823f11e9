// The sorting engine (a natural merge sort, and a quicksort on request, both
// able to sort descending or stably) and the sort operator with its
// built-in comparators and the callers of script and native comparison code.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "value/av.h"
#include "vm/context.h"
#include "compile/cop.h"
#include "value/cv.h"
#include "ops/doop.h"
#include "ops/pp.h"
#include "value/gv.h"
#include "value/mg.h"
#include "compile/op.h"
#include "value/overload.h"
#include "compile/pad.h"
#include "vm/run.h"
#include "vm/scope.h"
#include "value/sv.h"
#include "value/sv_conv.h"
#include "base/util.h"
#include "interp/interp.h"
#include "base/stack_guard.h"

extern "C" {
SVCOMPARE_t ZN_sort_RealCmp = nullptr;
OP* ZN_sortcop = nullptr;
GV* ZN_firstgv = nullptr;
GV* ZN_secondgv = nullptr;
HV* ZN_sortstash = nullptr;
}

namespace {

constexpr size_t SMALLSORT = 200;  // arrays up to this size sort without allocating

// Installs a comparator in ZN_sort_RealCmp for the life of a wrapper's sort,
// putting the previous one back however the sort ends.
struct RealCmpScope {
    SVCOMPARE_t saved;
    explicit RealCmpScope(SVCOMPARE_t cmp) : saved(ZN_sort_RealCmp) { ZN_sort_RealCmp = cmp; }
    ~RealCmpScope() { ZN_sort_RealCmp = saved; }
    RealCmpScope(const RealCmpScope&) = delete;
    RealCmpScope& operator=(const RealCmpScope&) = delete;
};

// A scratch array of n slots: on the machine stack up to SMALLSORT, else
// from the checked allocator.
template <typename T>
struct Scratch {
    T local[SMALLSORT];
    T* p;
    explicit Scratch(size_t n) : p(n <= SMALLSORT ? local : zarn_new_array<T>(n)) {}
    ~Scratch() {
        if (p != local) Zarn_safesysfree(p);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// Private engine flag of the sort operator: the list lies on the argument
// stack, which owns none of its items.  A die in a comparison must not put
// the input back there: by the time the engine sees it, the die has already
// left the surrounding eval's result in those slots.
constexpr U32 SORTf_ON_STACK = 0x100;

I32 cmp_desc(SV* a, SV* b) {
    const I32 r = ZN_sort_RealCmp(a, b);
    return r > 0 ? -1 : r < 0 ? 1 : 0;  // negation that cannot overflow
}

// ---------------------------------------------------------------- merge sort

// The boundary between positions k-1 and k agrees with a stretch's sense.
inline bool boundary_holds(SV** a, size_t k, bool sense, SVCOMPARE_t cmp) {
    return (cmp(a[k - 1], a[k]) > 0) == sense;
}

inline void reverse_run(SV** a, size_t from, size_t to) {
    while (from + 1 < to) {
        SV* t = a[from];
        a[from] = a[--to];
        a[to] = t;
        ++from;
    }
}

// Run detection: leaves every run ascending in a and stores the first index
// of each run in starts (followed by n); returns the number of runs.
size_t dynprep(SV** a, size_t* starts, size_t n, SVCOMPARE_t cmp) {
    size_t runs = 0;
    auto enter = [&](size_t from, size_t to, bool descending) {
        if (descending) reverse_run(a, from, to);
        starts[runs++] = from;
    };
    bool sense = cmp(a[0], a[1]) > 0;
    size_t b = 0;
    while (b < n) {
        size_t p = b + 2;
        while (p + 1 < n && (cmp(a[p], a[p + 1]) > 0) == sense) p += 2;
        const size_t t = p;
        size_t q = b;
        while (b < t) {
            size_t r = b + 16;
            if (r >= t) {
                p = r = t;
            } else {
                size_t k = r;
                bool all_hold = true;
                for (; k > q; k -= 2) {
                    if (!boundary_holds(a, k, sense, cmp)) {
                        all_hold = false;
                        break;
                    }
                }
                if (all_hold) {
                    q = r;
                    while (q + 2 < t && boundary_holds(a, q + 2, sense, cmp)) q += 2;
                    p = r = q + 2;
                } else {
                    p = k;
                }
            }
            if (q > b) {
                size_t end = q + 2;
                if (end == t && t + 1 == n && boundary_holds(a, t, sense, cmp)) {
                    end = n;
                    p = r = n;
                }
                enter(b, end, sense);
                q = end;
            }
            while (q < p) {
                enter(q, q + 2, sense);
                q += 2;
            }
            b = p;
            if (b == t && t + 1 == n) {
                enter(t, n, false);
                b = n;
            }
            q = r;
        }
        sense = !sense;
    }
    starts[runs] = n;
    return runs;
}

// Merges [f1, l1) and [l1, l2) of src into the same positions of dst; the
// first run's elements go first among equals.
void merge_runs(SV** src, SV** dst, size_t f1, size_t l1, size_t l2, SVCOMPARE_t cmp) {
    size_t f2 = l1;
    size_t out = f1;
    while (f1 < l1 && f2 < l2) {
        SV* q;
        size_t b, t;
        bool strict;  // q belongs before p when cmp(q, p) < 0 (else <= 0)
        const bool from_first = cmp(src[f1], src[f2]) <= 0;
        if (from_first) {
            q = src[f2];
            b = f1;
            t = l1;
            strict = true;
        } else {
            q = src[f1];
            b = f2;
            t = l2;
            strict = false;
        }
        auto before = [&](size_t p) {
            const I32 c = cmp(q, src[p]);
            return strict ? c < 0 : c <= 0;
        };
        // Galloping probes, then a binary search between the bounds found.
        size_t step = 1;
        for (unsigned probes = 0;; ++probes) {
            if (probes >= 6) step *= 2;
            const size_t p = b + step;
            if (p >= t) {
                if (t - 1 > b) {
                    if (before(t - 1))
                        t = t - 1;
                    else
                        b = t - 1;
                }
                break;
            }
            if (before(p)) {
                t = p;
                break;
            }
            b = p;
        }
        size_t lo = b + 1;
        while (lo < t) {
            const size_t p = lo + (t - lo - 1) / 2;
            if (before(p))
                t = p;
            else
                lo = p + 1;
        }
        const size_t head = from_first ? f1 : f2;
        std::memcpy(dst + out, src + head, (t - head) * sizeof(SV*));
        out += t - head;
        dst[out++] = q;
        if (from_first) {
            f1 = t;
            ++f2;
        } else {
            f2 = t;
            ++f1;
        }
    }
    if (f1 < l1) std::memcpy(dst + out, src + f1, (l1 - f1) * sizeof(SV*));
    if (f2 < l2) std::memcpy(dst + out, src + f2, (l2 - f2) * sizeof(SV*));
}

struct MergeState {
    SV** base;
    SV** work;
    const size_t* starts;
    SVCOMPARE_t cmp;
};

// Merges runs [first, last) as a node of the balanced tree at `level`:
// the result lies in the base array at even levels, in the work array at
// odd ones.
void merge_node(const MergeState& m, size_t first, size_t last, unsigned level) {
    const size_t k = last - first;
    const size_t from = m.starts[first], to = m.starts[last];
    if (k == 1) {
        if (level & 1) std::memcpy(m.work + from, m.base + from, (to - from) * sizeof(SV*));
        return;
    }
    const size_t split = first + (k - k / 2);
    merge_node(m, first, split, level + 1);
    merge_node(m, split, last, level + 1);
    SV** src = (level & 1) ? m.base : m.work;
    SV** dst = (level & 1) ? m.work : m.base;
    merge_runs(src, dst, from, m.starts[split], to, m.cmp);
}

void S_mergesortsv(SV** base, size_t n, SVCOMPARE_t cmp, U32 flags) {
    if (n <= 1) return;
    SVCOMPARE_t saved = ZN_sort_RealCmp;
    if (flags & SORTf_DESC) {
        ZN_sort_RealCmp = cmp;
        cmp = cmp_desc;
    }
    Scratch<SV*> work(n);
    Scratch<size_t> starts(n + 1);
    if (flags & SORTf_ON_STACK) {
        try {
            const size_t runs = dynprep(base, starts.p, n, cmp);
            if (runs > 1) merge_node(MergeState{base, work.p, starts.p, cmp}, 0, runs, 0);
        } catch (...) {
            ZN_sort_RealCmp = saved;
            throw;
        }
        ZN_sort_RealCmp = saved;
        return;
    }
    // A comparator may leave by a die; the array then gets its input back so
    // that it holds every element exactly once.
    Scratch<SV*> original(n);
    std::memcpy(original.p, base, n * sizeof(SV*));
    try {
        const size_t runs = dynprep(base, starts.p, n, cmp);
        if (runs > 1) merge_node(MergeState{base, work.p, starts.p, cmp}, 0, runs, 0);
    } catch (...) {
        std::memcpy(base, original.p, n * sizeof(SV*));
        ZN_sort_RealCmp = saved;
        throw;
    }
    ZN_sort_RealCmp = saved;
}

// ---------------------------------------------------------------- quicksort

template <typename T>
inline void swap_elems(T* a, I32 i, I32 j) {
    T t = a[i];
    a[i] = a[j];
    a[j] = t;
}

struct Partition {
    I32 left, right, break_even;
};

// Insertion sort of a[left..right].
template <typename T, typename Cmp>
void insertion_sort(T* a, I32 left, I32 right, Cmp cmp) {
    for (I32 i = left + 1; i <= right; ++i) {
        T x = a[i];
        I32 j = i - 1;
        while (j >= left && cmp(x, a[j]) < 0) --j;
        if (j + 1 != i) {
            std::memmove(a + j + 2, a + j + 1, static_cast<size_t>(i - j - 1) * sizeof(T));
            a[j + 1] = x;
        }
    }
}

// The unstable quicksort core with a pivot chunk of equal elements.
template <typename T, typename Cmp>
void qsort_core(T* a, size_t nelem, Cmp cmp) {
    if (nelem <= 1) return;
    if (nelem > 255) {
        for (size_t m = nelem; m > 1; --m) {
            size_t j = static_cast<size_t>(static_cast<double>(m) * drand48());
            if (j >= m) j = m - 1;
            T t = a[j];
            a[j] = a[m - 1];
            a[m - 1] = t;
        }
    }
    Partition stack[32];
    int depth = 0;
    I32 left = 0, right = static_cast<I32>(nelem - 1), break_even = 6;
    for (;;) {
        if (right - left < break_even) {
            insertion_sort(a, left, right, cmp);
            if (depth == 0) return;
            --depth;
            left = stack[depth].left;
            right = stack[depth].right;
            break_even = stack[depth].break_even;
            continue;
        }
        int swaps = 0;
        const I32 mid = (left + right) / 2;
        I32 pc_left = mid, pc_right = mid;
        {
            const I32 L = mid - 1, C = mid, R = mid + 1;
            const I32 s1 = cmp(a[L], a[C]);
            if (s1 < 0) {
                const I32 s2 = cmp(a[C], a[R]);
                if (s2 == 0) {
                    pc_right = mid + 1;
                } else if (s2 > 0) {
                    const I32 s3 = cmp(a[L], a[R]);
                    ++swaps;
                    if (s3 <= 0) {
                        swap_elems(a, C, R);
                        if (s3 == 0) pc_left = mid - 1;
                    } else {  // R L C
                        T l = a[L], c = a[C], r = a[R];
                        a[L] = r;
                        a[C] = l;
                        a[R] = c;
                    }
                }
            } else if (s1 == 0) {
                const I32 s2 = cmp(a[C], a[R]);
                if (s2 < 0) {
                    pc_left = mid - 1;
                } else if (s2 == 0) {
                    pc_left = mid - 1;
                    pc_right = mid + 1;
                } else {
                    swap_elems(a, L, R);
                    ++swaps;
                    pc_right = mid + 1;
                }
            } else {
                const I32 s2 = cmp(a[C], a[R]);
                if (s2 < 0) {
                    const I32 s3 = cmp(a[L], a[R]);
                    ++swaps;
                    if (s3 <= 0) {
                        swap_elems(a, L, C);
                        if (s3 == 0) pc_right = mid + 1;
                    } else {  // C R L
                        T l = a[L], c = a[C], r = a[R];
                        a[L] = c;
                        a[C] = r;
                        a[R] = l;
                    }
                } else {
                    swap_elems(a, L, R);
                    ++swaps;
                    if (s2 == 0) pc_left = mid - 1;
                }
            }
        }
        I32 lr = mid - 2;  // end of the unscanned left region
        I32 rr = mid + 2;  // start of the unscanned right region
        for (;;) {
            bool lstop = false, rstop = false;
            while (lr >= left) {
                const I32 s = cmp(a[lr], a[pc_left]);
                if (s < 0) {
                    --lr;
                } else if (s == 0) {
                    if (lr != pc_left - 1) {
                        swap_elems(a, lr, pc_left - 1);
                        ++swaps;
                    }
                    --pc_left;
                    --lr;
                } else {
                    lstop = true;
                    break;
                }
            }
            while (rr <= right) {
                const I32 s = cmp(a[pc_right], a[rr]);
                if (s < 0) {
                    ++rr;
                } else if (s == 0) {
                    if (rr != pc_right + 1) {
                        swap_elems(a, rr, pc_right + 1);
                        ++swaps;
                    }
                    ++pc_right;
                    ++rr;
                } else {
                    rstop = true;
                    break;
                }
            }
            if (lstop && rstop) {
                swap_elems(a, lr, rr);
                ++swaps;
                --lr;
                ++rr;
            } else if (lstop) {
                --pc_left;
                if (pc_left == lr) {
                    swap_elems(a, lr, pc_right);
                } else {
                    T stopper = a[lr];
                    a[lr] = a[pc_left];
                    a[pc_left] = a[pc_right];
                    a[pc_right] = stopper;
                }
                ++swaps;
                --pc_right;
                --lr;
            } else if (rstop) {
                ++pc_right;
                if (pc_right == rr) {
                    swap_elems(a, rr, pc_left);
                } else {
                    T stopper = a[rr];
                    a[rr] = a[pc_right];
                    a[pc_right] = a[pc_left];
                    a[pc_left] = stopper;
                }
                ++swaps;
                ++pc_left;
                ++rr;
            } else {
                break;
            }
        }
        if (swaps < 3) {
            if (break_even < (I32(1) << 29)) break_even *= 2;
        } else {
            break_even = 6;
        }
        const I32 lsize = pc_left - left, rsize = right - pc_right;
        if (lsize == 0 && rsize == 0) {
            if (depth == 0) return;
            --depth;
            left = stack[depth].left;
            right = stack[depth].right;
            break_even = stack[depth].break_even;
        } else if (lsize == 0) {
            left = pc_right + 1;
        } else if (rsize == 0) {
            right = pc_left - 1;
        } else if (lsize >= rsize) {
            stack[depth++] = Partition{left, pc_left - 1, break_even};
            left = pc_right + 1;
        } else {
            stack[depth++] = Partition{pc_right + 1, right, break_even};
            right = pc_left - 1;
        }
    }
}

struct PlainCmp {
    SVCOMPARE_t f;
    I32 operator()(SV* a, SV* b) const { return f(a, b); }
};

// Comparators of the stable quicksort: slots of the caller's array, ties
// broken by the slots' order.
I32 cmpindir(SV** pa, SV** pb) {
    const I32 r = ZN_sort_RealCmp(*pa, *pb);
    if (r) return r;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}
I32 cmpindir_desc(SV** pa, SV** pb) {
    const I32 r = ZN_sort_RealCmp(*pa, *pb);
    if (r) return r > 0 ? -1 : 1;
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

void S_qsortsv(SV** a, size_t n, SVCOMPARE_t cmp, U32 flags) {
    if (flags & SORTf_STABLE) {
        if (n <= 1) return;
        if (n > static_cast<size_t>(I32_MAX)) Zarn_croak("%s", ZN_memory_wrap);
        Scratch<SV**> ind(n);
        for (size_t i = 0; i < n; ++i) ind.p[i] = a + i;
        {
            RealCmpScope scope(cmp);
            if (flags & SORTf_DESC)
                qsort_core(ind.p, n, cmpindir_desc);
            else
                qsort_core(ind.p, n, cmpindir);
        }
        // Permute the array by following each cycle of the permutation once.
        for (size_t i = n; i-- > 0;) {
            if (ind.p[i] == a + i) continue;
            SV* first = a[i];
            size_t j = i;
            for (;;) {
                SV** src = ind.p[j];
                ind.p[j] = a + j;
                if (src == a + i) {
                    a[j] = first;
                    break;
                }
                a[j] = *src;
                j = static_cast<size_t>(src - a);
            }
        }
    } else if (flags & SORTf_DESC) {
        RealCmpScope scope(cmp);
        qsort_core(a, n, PlainCmp{cmp_desc});
    } else {
        qsort_core(a, n, PlainCmp{cmp});
    }
}

}  // namespace

extern "C" void Zarn_sortsv_flags(SV** array, size_t nmemb, SVCOMPARE_t cmp, U32 flags) {
    if (flags & SORTf_QSORT)
        S_qsortsv(array, nmemb, cmp, flags);
    else
        S_mergesortsv(array, nmemb, cmp, flags);
}

extern "C" void Zarn_sortsv(SV** array, size_t nmemb, SVCOMPARE_t cmp) {
    Zarn_sortsv_flags(array, nmemb, cmp, 0);
}

// ================================================================ the sort operator

namespace {

inline I32 sign_of(IV v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// Number of a value as the numeric sort sees it.
inline NV sort_number(SV* sv) {
    if (SvNOK(sv)) return SvNVX(sv);
    if ((SvFLAGS(sv) & (SVf_IOK | SVf_IVisUV)) == SVf_IOK) return static_cast<NV>(SvIVX(sv));
    return Zarn_sv_2nv(sv);
}

I32 S_sv_ncmp(SV* a, SV* b) {
    const NV x = sort_number(a), y = sort_number(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

I32 S_sv_i_ncmp(SV* a, SV* b) {
    const IV x = SvIV(a), y = SvIV(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

inline bool either_overloaded(SV* a, SV* b) {
    return ZN_amagic_generation && (SvAMAGIC(a) || SvAMAGIC(b));
}

// The overloaded comparison of a and b, or null when no method applies.
SV* overloaded_result(SV* a, SV* b, int method) {
    if (!either_overloaded(a, b)) return nullptr;
    return Zarn_amagic_call(a, b, method, 0);
}

// Sign of an overloaded method's result; NaN counts as less.
I32 result_sign(SV* r) {
    if (SvIOK(r)) return sign_of(static_cast<I32>(SvIVX(r)));
    const NV d = SvNV(r);
    if (d > 0) return 1;
    if (d == 0) return 0;
    return -1;
}

I32 S_amagic_ncmp(SV* a, SV* b) {
    if (SV* r = overloaded_result(a, b, AMG_NCMP)) return result_sign(r);
    return S_sv_ncmp(a, b);
}
I32 S_amagic_i_ncmp(SV* a, SV* b) {
    if (SV* r = overloaded_result(a, b, AMG_NCMP)) return result_sign(r);
    return S_sv_i_ncmp(a, b);
}
I32 S_amagic_cmp(SV* a, SV* b) {
    if (SV* r = overloaded_result(a, b, AMG_SCMP)) return result_sign(r);
    return Zarn_sv_cmp(a, b);
}
I32 S_amagic_cmp_locale(SV* a, SV* b) {
    if (SV* r = overloaded_result(a, b, AMG_SCMP)) return result_sign(r);
    return Zarn_sv_cmp_locale(a, b);
}

// Result of one run of comparison code: exactly one value must be left on
// the segment's stack; its integer, narrowed to 32 bits.
I32 comparison_result(I32 oldsaveix, I32 oldscopeix) {
    if (ZN_stack_sp != ZN_stack_base + 1) Zarn_croak("Sort subroutine didn't return single value");
    SV* r = *ZN_stack_sp;
    const IV v = SvIOK(r) ? SvIVX(r) : Zarn_sv_2iv_flags(r, SV_GMAGIC);
    const I32 result = static_cast<I32>(static_cast<U32>(static_cast<UV>(v)));
    while (ZN_scopestack_ix > oldscopeix) Zarn_pop_scope();
    if (ZN_savestack_ix > oldsaveix) Zarn_leave_scope(oldsaveix);
    return result;
}

void run_comparison() {
    // A comparator that sorts again nests another run loop.
    c_stack_check(STACK_MSG_RECURSION);
    ZN_stack_sp = ZN_stack_base;
    ZN_op = ZN_sortcop;
    ZN_runops();
}

// $a or $b during a sort: the glob's scalar slot holds the element with a
// reference of its own, so a comparison that replaces the slot (*a = \1,
// undef *a) releases only what the slot held.
inline void set_sort_variable(GV* gv, SV* element) {
    SV* previous = GvSV(gv);
    GvSV(gv) = SvREFCNT_inc(element);
    SvREFCNT_dec(previous);
}

I32 S_sortcv(SV* a, SV* b) {
    const I32 oldsaveix = ZN_savestack_ix;
    const I32 oldscopeix = ZN_scopestack_ix;
    set_sort_variable(ZN_firstgv, a);
    set_sort_variable(ZN_secondgv, b);
    run_comparison();
    return comparison_result(oldsaveix, oldscopeix);
}

// The comparison's @_ never owns its elements: one that owns them (a
// reference taken to it makes it owning) gives them back first.
void disown_args(AV* av) {
    if (!AvREAL(av)) return;
    Zarn_av_clear(av);
    SvFLAG_off(av, SVpav_REAL);
    SvFLAG_on(av, SVpav_REIFY);
}

I32 S_sortcv_stacked(SV* a, SV* b) {
    const I32 oldsaveix = ZN_savestack_ix;
    const I32 oldscopeix = ZN_scopestack_ix;
    AV* av = GvAV(ZN_defgv);
    disown_args(av);
    if (AvMAX(av) < 1) {
        const SSize_t front = AvARRAY(av) - AvALLOC(av);
        if (front) {
            AvMAX(av) += front;
            AvARRAY(av) = AvALLOC(av);
        }
        if (AvMAX(av) < 1) {
            AvALLOC(av) = zarn_renew_array<SV*>(AvALLOC(av), 2);
            AvARRAY(av) = AvALLOC(av);
            AvMAX(av) = 1;
        }
    }
    AvFILLp(av) = 1;
    AvARRAY(av)[0] = a;
    AvARRAY(av)[1] = b;
    run_comparison();
    return comparison_result(oldsaveix, oldscopeix);
}

I32 S_sortcv_xsub(SV* a, SV* b) {
    const I32 oldsaveix = ZN_savestack_ix;
    const I32 oldscopeix = ZN_scopestack_ix;
    CV* cv = reinterpret_cast<CV*>(ZN_sortcop);
    SV** sp = ZN_stack_base;
    push_mark(sp);
    sp = stack_extend(sp, 2);
    *++sp = a;
    *++sp = b;
    ZN_stack_sp = sp;
    CvXSUB(cv)(cv);
    return comparison_result(oldsaveix, oldscopeix);
}

// First op in execution order of a subtree.
OP* exec_start(OP* o) {
    while (o->flags & OPf_KIDS) o = cUNOPx(o)->first;
    return o;
}

// First op of an inline comparison block.  A block of several statements
// was compiled as enter ... leave with the leave nulled: it runs without a
// scope of its own, so its enter is stepped over too (each comparison's
// scopes are left by the comparison caller, and an enter would leave a
// block context behind on every run).
OP* comparison_block_start(OP* block) {
    OP* o = exec_start(block);
    return OpTYPE(o) == OP_ENTER ? o->next : o;
}

// Clears the read-only mark of an array sorted in place, also when a
// comparison dies.
struct ReadonlyMark {
    AV* av = nullptr;
    void set(AV* a) {
        av = a;
        SvFLAG_on(av, SVf_READONLY);
    }
    ~ReadonlyMark() {
        if (av) SvFLAG_off(av, SVf_READONLY);
    }
};

// Sets the must-catch flag of the innermost catch point for the life of
// the comparisons.
struct MustCatch {
    JMPENV* env;
    bool saved;
    MustCatch() : env(ZN_top_env), saved(env ? env->je_mustcatch : false) {
        if (env) env->je_mustcatch = true;
    }
    ~MustCatch() {
        if (env) env->je_mustcatch = saved;
    }
};

inline bool is_signed_integer(SV* sv) { return (SvFLAGS(sv) & (SVf_IOK | SVf_IVisUV)) == SVf_IOK; }

// The glob of $a or $b, held for the length of the sort with the scalar it
// had, which goes back into whatever body the glob has when the sort ends:
// a comparison may delete the glob from its package or give it a new body.
struct SortVariable {
    GV* gv;
    SV* saved;
};

void restore_sort_variable(void* p) {
    auto* var = static_cast<SortVariable*>(p);
    if (isGV_with_GP(var->gv)) {
        SV* last = GvSV(var->gv);
        GvSV(var->gv) = var->saved;
        SvREFCNT_dec(last);
    } else {
        SvREFCNT_dec(var->saved);
    }
    SvREFCNT_dec(var->gv);
    Zarn_safesysfree(var);
}

void hold_sort_variable(GV* gv) {
    auto* var = zarn_new_array<SortVariable>(1);
    var->gv = SvREFCNT_inc(gv);
    var->saved = SvREFCNT_inc(GvSV(gv));
    Zarn_save_destructor_x(restore_sort_variable, var);
}

// Runs the engine with script or native comparison code.
void sort_with_code(SV** list, size_t count, CV* cv, bool hasargs, bool is_xsub, U32 engine_flags) {
    save_tmps();
    Zarn_save_vptr(&ZN_op);
    MustCatch must_catch;
    push_stackinfo(ZARNSI_SORT);
    if (!hasargs && !is_xsub) {
        hold_sort_variable(ZN_firstgv);
        hold_sort_variable(ZN_secondgv);
    }
    const U8 gimme = G_SCALAR;
    U8 type = cv ? CXt_SUB : CXt_NULL;
    if (hasargs) type |= CXp_HASARGS;
    type |= CXp_MULTICALL;
    BlockContext* cx = context_push(type, ZN_stack_base, gimme);
    if (cv) {
        struct cx_sub_part& s = cx->cx_u.blk.u.sub;
        s.called_cv = cv;
        s.return_op = nullptr;
        s.old_depth = CvDEPTH(cv);
        s.result_targ = 0;
        s.caller_args = s.args_av = s.callee_pad = nullptr;
        // Kept alive for the duration: one count goes with the context
        // record, one with the scope of the sort.
        if (CvDEPTH(cv) == 0) {
            SvREFCNT(cv) += 2;
            Zarn_save_freesv(cv);
        }
        if (!is_xsub) {
            const I32 depth = ++CvDEPTH(cv);
            if (depth >= 2) Zarn_pad_push(CvPADLIST(cv), depth);
            Zarn_save_pushptr(ZN_comppad, SK_PAD);
            AV* pad = reinterpret_cast<AV*>(AvARRAY(PadlistAV(CvPADLIST(cv)))[CvDEPTH(cv)]);
            ZN_comppad = pad;
            ZN_curpad = AvARRAY(pad);
            if (hasargs) {
                AV* av = reinterpret_cast<AV*>(ZN_curpad[0]);
                s.caller_args = GvAV(ZN_defgv);
                GvAV(ZN_defgv) = SvREFCNT_inc(av);
                s.callee_pad = ZN_comppad;
                s.args_av = av;
                disown_args(av);
            }
        }
    }
    SVCOMPARE_t cmp = is_xsub ? S_sortcv_xsub : hasargs ? S_sortcv_stacked : S_sortcv;
    Zarn_sortsv_flags(list, count, cmp, engine_flags);
    // Calls made by the comparisons may have grown (moved) the segment's
    // context array: the record is looked up again.
    cx = &ZN_curstackinfo->contexts[ZN_curstackinfo->context_ix];
    if (cv) call_context_release(cx);
    SV** newsp;
    U8 g;
    PMOP* old_curpm;
    context_pop(&newsp, &g, &old_curpm);
    pop_stackinfo();
}

// ---------------------------------------------------------------- keyed sorts
// A built-in comparison of plain values needs nothing but a key per value:
// the keys are taken once and sorted with the values alongside.  Any stable
// sort gives the same order as the merge engine, so these stand in for it
// only where it would run (not the quicksort) and only where the key's
// order is a total one that the comparator agrees with.

template <typename Key>
struct Keyed {
    Key key;
    SV* sv;
};

// Below this many values a merge sort beats the counting passes.
constexpr size_t RADIX_FROM = 256;

// Stable sort by the 64-bit key alone, least significant byte first; a byte
// that every key shares needs no pass.
void radix_sort_keys(Keyed<U64>* keyed, size_t count) {
    static_assert(sizeof(size_t) == 8);
    auto* counts = zarn_new_array<size_t>(8 * 256);
    std::memset(counts, 0, 8 * 256 * sizeof(size_t));
    for (size_t i = 0; i < count; ++i) {
        const U64 key = keyed[i].key;
        for (unsigned b = 0; b < 8; ++b) ++counts[b * 256 + ((key >> (8 * b)) & 0xFF)];
    }
    Scratch<Keyed<U64>> spare(count);
    Keyed<U64>* from = keyed;
    Keyed<U64>* to = spare.p;
    for (unsigned b = 0; b < 8; ++b) {
        size_t* digit_counts = counts + b * 256;
        const unsigned shift = 8 * b;
        if (digit_counts[(from[0].key >> shift) & 0xFF] == count) continue;
        size_t offset = 0;
        for (unsigned d = 0; d < 256; ++d) {
            const size_t n = digit_counts[d];
            digit_counts[d] = offset;
            offset += n;
        }
        for (size_t i = 0; i < count; ++i) to[digit_counts[(from[i].key >> shift) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != keyed) std::memcpy(keyed, from, count * sizeof(Keyed<U64>));
    Zarn_safesysfree(counts);
}

// Stable sort by key; equal keys keep their order.  Descending order sorts
// the complemented keys, so that equal keys still keep theirs.
void stable_sort_by_key(Keyed<U64>* keyed, size_t count, bool descending) {
    if (descending)
        for (size_t i = 0; i < count; ++i) keyed[i].key = ~keyed[i].key;
    if (count < RADIX_FROM)
        std::stable_sort(keyed, keyed + count,
                         [](const Keyed<U64>& x, const Keyed<U64>& y) { return x.key < y.key; });
    else
        radix_sort_keys(keyed, count);
}

void store_sorted(SV** list, const Keyed<U64>* keyed, size_t count) {
    for (size_t i = 0; i < count; ++i) list[i] = keyed[i].sv;
}

// Keys whose unsigned order is the numeric order of the values.
inline U64 integer_order_key(IV value) {
    return static_cast<U64>(value) ^ (U64(1) << 63);
}
inline U64 float_order_key(NV value) {
    if (value == 0) value = 0;  // -0 and 0 are equal: one key
    U64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits >> 63) ? ~bits : bits | (U64(1) << 63);
}

inline bool plain_value(SV* sv) { return !SvGMAGICAL(sv) && !SvAMAGIC(sv); }

// Numbers: every value a signed integer (compared as integers), or every
// value a signed integer or a float other than NaN (compared as floats).
bool sort_numbers_keyed(SV** list, size_t count, bool as_integers, bool descending) {
    Scratch<Keyed<U64>> keyed(count);
    for (size_t i = 0; i < count; ++i) {
        SV* sv = list[i];
        if (!plain_value(sv)) return false;
        U64 key;
        if (as_integers) {
            if (!is_signed_integer(sv)) return false;
            key = integer_order_key(SvIVX(sv));
        } else {
            NV value;
            if (SvNOK(sv))
                value = SvNVX(sv);
            else if (is_signed_integer(sv))
                value = static_cast<NV>(SvIVX(sv));
            else
                return false;
            if (value != value) return false;  // NaN orders with nothing
            key = float_order_key(value);
        }
        keyed.p[i] = {key, sv};
    }
    stable_sort_by_key(keyed.p, count, descending);
    store_sorted(list, keyed.p, count);
    return true;
}

// A string's key: its first eight bytes as a big-endian number, so that
// keys order as the bytes do; the rest is compared only between equal keys.
inline U64 text_prefix(const char* pv, STRLEN len) {
    if (len >= 8) {
        U64 word;
        std::memcpy(&word, pv, sizeof word);
        return __builtin_bswap64(word);
    }
    U64 prefix = 0;
    const STRLEN n = len < 8 ? len : 8;
    for (STRLEN i = 0; i < n; ++i) prefix |= static_cast<U64>(static_cast<U8>(pv[i])) << (56 - 8 * i);
    return prefix;
}

// Order of two texts with equal prefixes: the first min(8, length) bytes
// agree (a shorter text reads as padded with zero bytes).
bool text_tail_less(SV* x, SV* y) {
    const STRLEN xlen = SvCUR(x), ylen = SvCUR(y);
    const STRLEN n = xlen < ylen ? xlen : ylen;
    if (n > 8) {
        const int r = std::memcmp(SvPVX(x) + 8, SvPVX(y) + 8, n - 8);
        if (r) return r < 0;
    }
    return xlen < ylen;
}

// After the sort by prefix: each run of equal prefixes is put in text order.
void sort_equal_prefixes(Keyed<U64>* keyed, size_t count, bool descending) {
    size_t start = 0;
    while (start < count) {
        size_t end = start + 1;
        while (end < count && keyed[end].key == keyed[start].key) ++end;
        if (end - start > 1) {
            if (descending)
                std::stable_sort(keyed + start, keyed + end, [](const Keyed<U64>& x, const Keyed<U64>& y) {
                    return text_tail_less(y.sv, x.sv);
                });
            else
                std::stable_sort(keyed + start, keyed + end, [](const Keyed<U64>& x, const Keyed<U64>& y) {
                    return text_tail_less(x.sv, y.sv);
                });
        }
        start = end;
    }
}

// Strings: every value a string of one encoding (bytes compare as the
// texts do), none magical.
bool sort_strings_keyed(SV** list, size_t count, bool descending) {
    Scratch<Keyed<U64>> keyed(count);
    const bool utf8 = SvUTF8(list[0]);
    for (size_t i = 0; i < count; ++i) {
        SV* sv = list[i];
        if (!plain_value(sv) || !SvPOK(sv) || static_cast<bool>(SvUTF8(sv)) != utf8) return false;
        keyed.p[i] = {text_prefix(SvPVX(sv), SvCUR(sv)), sv};
    }
    stable_sort_by_key(keyed.p, count, descending);
    sort_equal_prefixes(keyed.p, count, descending);
    store_sorted(list, keyed.p, count);
    return true;
}

// Runs the engine with a built-in comparator.
void sort_builtin(SV** list, size_t count, U8 priv, bool overloading, bool all_signed_ints,
                  U32 engine_flags) {
    if (!overloading && !(engine_flags & SORTf_QSORT)) {
        const bool descending = engine_flags & SORTf_DESC;
        if (priv & OPpSORT_NUMERIC) {
            // Under integer comparison every value must be a signed integer
            // already (the keyed sort checks each).
            const bool as_integers = (priv & OPpSORT_INTEGER) || all_signed_ints;
            if (sort_numbers_keyed(list, count, as_integers, descending)) return;
        } else if (!IN_LOCALE_RUNTIME() && sort_strings_keyed(list, count, descending)) {
            return;
        }
    }
    SVCOMPARE_t cmp;
    if (priv & OPpSORT_NUMERIC) {
        if ((priv & OPpSORT_INTEGER) || all_signed_ints)
            cmp = overloading ? S_amagic_i_ncmp : S_sv_i_ncmp;
        else
            cmp = overloading ? S_amagic_ncmp : S_sv_ncmp;
    } else if (IN_LOCALE_RUNTIME()) {
        cmp = overloading ? S_amagic_cmp_locale : Zarn_sv_cmp_locale;
    } else {
        cmp = overloading ? S_amagic_cmp : Zarn_sv_cmp;
    }
    Zarn_sortsv_flags(list, count, cmp, engine_flags);
}

}  // namespace

extern "C" OP* Zarn_pp_sort(void) {
    OP* const op = ZN_op;
    const U8 priv = op->op_private;
    const U8 flags = op->flags;
    // Room for the built-in comparisons taken first: the list and the mark
    // point into the argument stack, which must not move under them.
    ZN_stack_sp = stack_extend(ZN_stack_sp, 20);
    SV** mark = ZN_stack_base + pop_mark();
    SV** origmark = mark;
    U32 engine_flags = 0;
    if (priv & OPpSORT_DESCEND) engine_flags |= SORTf_DESC;
    if (priv & OPpSORT_QSORT) engine_flags |= SORTf_QSORT;
    if (priv & OPpSORT_STABLE) engine_flags |= SORTf_STABLE;

    I32 gimme;
    switch (OpWANT(op)) {
    case OPf_WANT_LIST: gimme = G_ARRAY; break;
    case OPf_WANT_SCALAR:
    case OPf_WANT_VOID: gimme = G_SCALAR; break;
    default: gimme = Zarn_dowantarray(); break;
    }
    if (gimme != G_ARRAY) {
        if (priv & OPpSORT_INPLACE) (void)pop_mark();
        SV** sp = stack_extend(mark, 1);
        *++sp = &ZN_sv_undef;
        ZN_stack_sp = sp;
        return op->next;
    }

    Zarn_push_scope();
    Zarn_save_vptr(&ZN_sortcop);

    CV* cv = nullptr;
    bool hasargs = false, is_xsub = false;
    HV* stash = CopSTASH(ZN_curcop);
    if (flags & OPf_STACKED) {
        if (flags & OPf_SPECIAL) {
            OP* firstkid = cLISTOPx(op)->first->sibling;  // past the pushmark
            OP* block = cUNOPx(firstkid)->first;
            ZN_sortcop = comparison_block_start(block);
        } else {
            GV* gv = nullptr;
            HV* cvstash = nullptr;
            cv = Zarn_sv_2cv(*++mark, &cvstash, &gv, 0);
            if (cv && SvPOK(cv) && SvCUR(cv) == 2 && std::memcmp(SvPVX(cv), "$$", 2) == 0)
                hasargs = true;
            if (cv && CvISXSUB(cv)) {
                is_xsub = true;
                ZN_sortcop = reinterpret_cast<OP*>(cv);
            } else if (cv && CvROOT(cv)) {
                ZN_sortcop = CvSTART(cv);
            } else if (gv) {
                SV* name = Zarn_sv_newmortal();
                Zarn_gv_efullname4(name, gv, nullptr, true);
                Zarn_die("Undefined sort subroutine \"%-p\" called", name);
            } else {
                Zarn_die("Undefined subroutine in sort");
            }
            if (cvstash) stash = cvstash;
        }
    } else {
        ZN_sortcop = nullptr;
    }

    // Collect the list.
    SV** list;
    size_t count;
    AV* av = nullptr;
    bool on_stack = true;
    ReadonlyMark readonly;
    if (priv & OPpSORT_INPLACE) {
        (void)pop_mark();
        av = reinterpret_cast<AV*>(*ZN_stack_sp);
        const SSize_t max = runa::pp_walk_count(av);
        if (SvMAGICAL(av)) {
            const ptrdiff_t mark_at = origmark - ZN_stack_base;
            SV** sp = stack_extend(origmark, max + 20);  // the comparisons' room too
            origmark = ZN_stack_base + mark_at;
            for (SSize_t i = 0; i < max; ++i) {
                SV** svp = Zarn_av_fetch(av, static_cast<I32>(i), 0);
                *++sp = svp && *svp != &ZN_sv_undef ? *svp : nullptr;
            }
            ZN_stack_sp = sp;
            list = origmark + 1;
        } else {
            if (SvREADONLY(av)) Zarn_croak("%s", ZN_no_modify);
            readonly.set(av);
            list = AvARRAY(av);
            on_stack = false;
            ZN_stack_sp = origmark;
        }
        count = static_cast<size_t>(max);
    } else {
        list = mark + 1;
        count = static_cast<size_t>(ZN_stack_sp - mark);
    }

    // Compact and convert once.  An array marks a missing element with the
    // immortal undefined value as well as with a null slot.
    bool overloading = false, all_signed_ints = true;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        SV* sv = list[i];
        if (!sv || (av && sv == &ZN_sv_undef)) continue;
        list[kept++] = sv;
        SvFLAG_off(sv, SVs_TEMP);
        if (ZN_sortcop) continue;
        if (priv & OPpSORT_NUMERIC) {
            if (priv & OPpSORT_INTEGER) {
                if (!SvIOK(sv)) {
                    if (SvAMAGIC(sv))
                        overloading = true;
                    else
                        Zarn_sv_2iv_flags(sv, SV_GMAGIC);
                }
            } else {
                if (!SvNOK(sv) && !is_signed_integer(sv)) {
                    if (SvAMAGIC(sv))
                        overloading = true;
                    else
                        Zarn_sv_2nv(sv);
                }
                if (all_signed_ints && !is_signed_integer(sv)) all_signed_ints = false;
            }
        } else if (!SvPOK(sv)) {
            if (SvAMAGIC(sv))
                overloading = true;
            else
                Zarn_sv_2pv_flags(sv, nullptr, SV_GMAGIC);
        }
    }
    count = kept;
    if (av && !on_stack) AvFILLp(av) = static_cast<SSize_t>(count) - 1;

    if (on_stack) engine_flags |= SORTf_ON_STACK;
    if (count > 1) {
        if (ZN_sortcop) {
            if (!hasargs && !is_xsub) {
                Zarn_save_sptr(reinterpret_cast<SV**>(&ZN_firstgv));
                Zarn_save_sptr(reinterpret_cast<SV**>(&ZN_secondgv));
                Zarn_save_sptr(reinterpret_cast<SV**>(&ZN_sortstash));
                ZN_firstgv = Zarn_gv_fetchpvn_flags("a", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
                ZN_secondgv = Zarn_gv_fetchpvn_flags("b", 1, GV_ADD | GV_NOTQUAL, SVt_PV);
                ZN_sortstash = stash;
            }
            sort_with_code(list, count, cv, hasargs, is_xsub, engine_flags);
        } else {
            sort_builtin(list, count, priv, overloading, all_signed_ints, engine_flags);
        }
        if (priv & OPpSORT_REVERSE) {
            for (size_t i = 0, j = count - 1; i < j; ++i, --j) {
                SV* t = list[i];
                list[i] = list[j];
                list[j] = t;
            }
        }
    }

    if (av && on_stack) {
        // A magical array: store fresh copies of the sorted values back.
        SV** values = origmark + 1;
        for (size_t i = 0; i < count; ++i) values[i] = Zarn_newSVsv(values[i]);
        Zarn_av_clear(av);
        if (count) Zarn_av_extend(av, static_cast<I32>(count - 1));
        for (size_t i = 0; i < count; ++i) {
            SV* sv = values[i];
            SV** didstore = Zarn_av_store(av, static_cast<I32>(i), sv);
            if (SvSMAGICAL(sv)) Zarn_mg_set(sv);
            if (!didstore) Zarn_sv_2mortal(sv);
        }
        ZN_stack_sp = origmark + count;
    } else if (av) {
        ZN_stack_sp = origmark;
    } else {
        // The sorted list replaces the items (a stacked sub name is dropped).
        if (list != origmark + 1) std::memmove(origmark + 1, list, count * sizeof(SV*));
        ZN_stack_sp = origmark + count;
    }
    Zarn_pop_scope();
    return op->next;
}
