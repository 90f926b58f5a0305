// cos and sin at the points k/64 of the LSF range, each to about 107 bits:
// the anchors from which the lanes' cosine works.
#pragma once

// Anchors 0 .. COS_ANCHOR_LAST, k / COS_ANCHORS_PER_UNIT apart: up to 3.203.
constexpr int COS_ANCHORS_PER_UNIT = 64;
constexpr int COS_ANCHOR_LAST = 205;

// cos(a) = cos_high + cos_low and sin(a) = sin_high + sin_low, a = k / 64,
// each high part the double nearest the value and the low part the double
// nearest what remains.
struct CosAnchor {
    double cos_high, cos_low, sin_high, sin_low;
};

extern const CosAnchor cos_anchors[COS_ANCHOR_LAST + 1];
