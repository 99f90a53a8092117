/* The horizontal pass: one source row resampled along x into integer sums, then
   divided by the horizontal divisor. One template serves the four depths. */
#include "scaling/resample.h"

#include "scaling/depth.h"
#include "scaling/divide.h"

namespace {

/* Area averaging. Weights are n-ths of a source sample, so a whole source sample
   weighs dstWidth and each destination integer's weights add up to srcWidth. */
template <class D> void ReduceRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const ReduceSpan* spans = ReduceSpans(context->xWeights);
    const uint32_t wholeWeight = static_cast<uint32_t>(context->dstWidth);
    const int32_t last = context->dstWidth - 1;
    for (int32_t i = 0; i <= last; ++i) {
        const ReduceSpan& span = spans[i];
        const int32_t first = ch * span.firstSource;
        for (int32_t k = 0; k < ch; ++k) {
            uint32_t sum = static_cast<uint32_t>(span.firstWeight) * LoadSample<S>(source, first + k);
            for (int32_t j = 1; j <= span.wholeCount; ++j)
                sum += wholeWeight * LoadSample<S>(source, first + ch * j + k);
            // The last span always has lastWeight 0 and its sample would lie at pixel
            // srcWidth, possibly past the row: it adds nothing, so it is not read.
            if (i != last) {
                sum += static_cast<uint32_t>(span.lastWeight) *
                       LoadSample<S>(source, first + ch * (span.wholeCount + 1) + k);
            }
            destination[ch * i + k] = sum;
        }
    }
}

/* Linear interpolation in 16.16 fixed point, walking the stream of groups: group p's
   pairs weigh source pixels p - 1 and p. Group 0's pairs all have earlierWeight 0, and
   the pixel before the row is never read. */
template <class D> void EnlargeRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    using S = typename D::Sample;
    constexpr int32_t ch = D::kSamplesPerPixel;
    const int32_t* stream = EnlargeStream(context->xWeights);
    uint32_t* out = destination;
    for (int32_t p = 0; p < context->srcWidth; ++p) {
        const int32_t pairCount = *stream++;
        for (int32_t pair = 0; pair < pairCount; ++pair, stream += 2, out += ch) {
            const uint32_t earlier = static_cast<uint32_t>(stream[0]);
            const uint32_t later = static_cast<uint32_t>(stream[1]);
            for (int32_t k = 0; k < ch; ++k) {
                uint32_t sum = later * LoadSample<S>(source, ch * p + k);
                if (p > 0) sum += earlier * LoadSample<S>(source, ch * (p - 1) + k);
                out[k] = sum;
            }
        }
    }
}

/* Equal widths: the samples, zero-extended. */
template <class D> void WidenRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    using S = typename D::Sample;
    for (int32_t i = 0; i < context->samplesPerRow; ++i) destination[i] = LoadSample<S>(source, i);
}

template <class D>
int32_t HorizontalResample(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    if (context->dstWidth < context->srcWidth) {
        ReduceRow<D>(context, destination, source);
    } else if (context->dstWidth > context->srcWidth) {
        EnlargeRow<D>(context, destination, source);
    } else {
        WidenRow<D>(context, destination, source);
    }
    return kResampleOk;
}

} // namespace

int32_t HorizontalResample8(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth8>(context, destination, source);
}
int32_t HorizontalResample16(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth16>(context, destination, source);
}
int32_t HorizontalResample24(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth24>(context, destination, source);
}
int32_t HorizontalResample48(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    return HorizontalResample<Depth48>(context, destination, source);
}

int32_t HorizontalResampleRow(const ResampleContext* context, uint32_t* destination, const uint8_t* source) {
    int32_t status;
    switch (context->depth) {
    case 8: status = HorizontalResample8(context, destination, source); break;
    case 16: status = HorizontalResample16(context, destination, source); break;
    case 24: status = HorizontalResample24(context, destination, source); break;
    case 48: status = HorizontalResample48(context, destination, source); break;
    default: return kResampleBadArgument;
    }
    if (status != kResampleOk) return status;
    // Every form gives the floor of the quotient: results round down, by design.
    const int32_t count = context->samplesPerRow;
    if (context->xDivisor > 1) {
        WithQuotient(context->xDivisor, [destination, count](auto quotient) {
            for (int32_t i = 0; i < count; ++i) destination[i] = quotient(destination[i]);
        });
    }
    return kResampleOk;
}
