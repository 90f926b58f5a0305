#include "vectors.h"

#include <cstdint>
#include <cstring>

#include "forms.h"

void vec_zero(double *v, int n)
{
    for (int i = 0; i < n; i++)
        v[i] = 0.0;
}

void reference::vec_copy(const double *src, double *dst, int n)
{
    for (int i = 0; i < n; i++)
        dst[i] = src[i];
}

void vec_copy(const double *src, double *dst, int n)
{
    if constexpr (plain_forms_only)
        return reference::vec_copy(src, dst, n);
    if (n <= 0)
        return;
    // An ascending copy onto a destination at or before the source gives
    // what memmove gives; only the other overlap needs the element loop.
    const auto from = reinterpret_cast<uintptr_t>(src), to = reinterpret_cast<uintptr_t>(dst);
    if (to <= from || to >= from + static_cast<uintptr_t>(n) * sizeof(double)) {
        std::memmove(dst, src, static_cast<size_t>(n) * sizeof(double));
        return;
    }
    reference::vec_copy(src, dst, n);
}
