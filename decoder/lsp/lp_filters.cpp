#include "lp_filters.h"

#include <cstdint>
#include <cstring>

#include "assertion.h"
#include "double_pair.h"
#include "vectors.h"

// The plain form of synthesis_filter: the working history in memory.
void reference::synthesis_filter(const double *a, const double *x, double *y, int n,
                                 double *mem, int update)
{
    if (n <= 0)
        return;
    // The memory followed by the outputs, newest last.
    double h[LP_ORDER + SUBFRAME_LEN];
    vec_copy(mem, h, LP_ORDER);
    for (int i = 0; i < n; i++) {
        double s = x[i];
        for (int k = 1; k <= LP_ORDER; k++)
            s = s - a[k] * h[LP_ORDER + i - k];
        h[LP_ORDER + i] = s;
        y[i] = s;
    }
    if (update)
        vec_copy(h + n, mem, LP_ORDER);
}

void synthesis_filter(const double *a, const double *x, double *y, int n,
                      double *mem, int update)
{
    G729A_ASSERT(n >= 1 && n <= SUBFRAME_LEN);
    if constexpr (plain_forms_only)
        return reference::synthesis_filter(a, x, y, n, mem, update);
    all_pole_recurrence(a, x, y, n, mem, update != 0);
}

// The plain form of residual_filter.
void reference::residual_filter(const double *a, const double *x, double *y, int n)
{
    residual_sums(a, x, y, n);
}

// Outputs do not depend on one another, so eight sums run side by side, two
// to each pair of lanes, each in its own order of terms.
void residual_filter(const double *a, const double *x, double *y, int n)
{
    G729A_ASSERT(n % 8 == 0 && n <= SUBFRAME_LEN);
    if constexpr (plain_forms_only)
        return reference::residual_filter(a, x, y, n);
    for (int i = 0; i < n; i += 8) {
        double_pair s0 = load_pair(x + i), s1 = load_pair(x + i + 2);
        double_pair s2 = load_pair(x + i + 4), s3 = load_pair(x + i + 6);
        for (int k = 1; k <= LP_ORDER; k++) {
            const double_pair c = {a[k], a[k]};
            s0 = s0 + c * load_pair(x + i - k);
            s1 = s1 + c * load_pair(x + i + 2 - k);
            s2 = s2 + c * load_pair(x + i + 4 - k);
            s3 = s3 + c * load_pair(x + i + 6 - k);
        }
        store_pair(y + i, s0);
        store_pair(y + i + 2, s1);
        store_pair(y + i + 4, s2);
        store_pair(y + i + 6, s3);
    }
}
