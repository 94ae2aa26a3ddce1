/*
 * Maps each layer type tag to its rules: how output channels and image size follow from the
 * inputs, which runner handles it, which weights it carries, which extent arguments processImages
 * binds, and a few flags and counts. The rules live in a constexpr table that findLayerType
 * searches by tag. readsNoInputs separately names the types that take no input image. Of all the
 * types, only spli has the split column set.
 */
#include "layer_type_rules.h"


#include "fourcc.h"

namespace {

using C = ChannelRule;
using S = SizeRule;
using R = Runner;
using W = WeightRule;
using E = ExtentArgs;

// clang-format off
constexpr LayerTypeInfo kTypes[] = {
    // type            channels         size          runner            weights         extent              strides split exact min same
    {fourcc("none"), C::AsLoaded,     S::Divided,  R::Nothing,       W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("inpu"), C::AsLoaded,     S::Divided,  R::Nothing,       W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("zero"), C::AsLoaded,     S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("add "), C::FromInput,    S::Divided,  R::TwoInputs,     W::None,        E::Width,          false, false, 0, 0, true },
    {fourcc("subt"), C::FromInput,    S::Divided,  R::TwoInputs,     W::None,        E::Width,          false, false, 0, 0, true },
    {fourcc("mult"), C::FromInput,    S::Divided,  R::TwoInputs,     W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("Mix2"), C::FromInput,    S::Divided,  R::TwoInputs,     W::None,        E::Width,          false, false, 3, 0, false},
    {fourcc("conc"), C::Concatenated, S::Divided,  R::TwoInputs,     W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("inve"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("elu "), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("relu"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("lre1"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("lre3"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("mre1"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("AX+B"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("Satu"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 3, false},
    {fourcc("Bila"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::WidthAndHeight, false, false, 0, 3, false},
    {fourcc("ideM"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("IIRH"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("IIRV"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Height,         false, false, 0, 0, false},
    {fourcc("IIRB"), C::FromInput,    S::Divided,  R::RecursiveBlur, W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("SBlu"), C::FromInput,    S::Divided,  R::RecursiveBlur, W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("avg2"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          true,  false, 0, 0, false},
    {fourcc("maxp"), C::FromInput,    S::Divided,  R::Single,        W::None,        E::Width,          true,  false, 0, 0, false},
    {fourcc("ups2"), C::FromInput,    S::Doubled,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("upsb"), C::FromInput,    S::Doubled,  R::Single,        W::None,        E::Width,          false, false, 0, 0, false},
    {fourcc("gavg"), C::FromInput,    S::OnePixel, R::Single,        W::None,        E::WidthAndHeight, false, false, 0, 0, false},
    {fourcc("gmax"), C::FromInput,    S::OnePixel, R::Single,        W::None,        E::WidthAndHeight, false, false, 0, 0, false},
    {fourcc("dens"), C::AsLoaded,     S::OnePixel, R::Single,        W::Dense,       E::Width,          false, false, 0, 0, false},
    {fourcc("co2d"), C::AsLoaded,     S::Divided,  R::Single,        W::Convolution, E::Width,          true,  false, 0, 0, false},
    {fourcc("depw"), C::FromInput,    S::Divided,  R::Single,        W::Depthwise,   E::Width,          true,  false, 0, 0, false},
    {fourcc("sepa"), C::AsLoaded,     S::Divided,  R::Single,        W::Separable,   E::Width,          true,  false, 0, 0, false},
    {fourcc("spli"), C::AsLoaded,     S::Divided,  R::Single,        W::None,        E::Width,          false, true,  0, 0, false},
    {fourcc("grpn"), C::AsLoaded,     S::Divided,  R::GroupNorm,     W::GroupNorm,   E::Width,          false, false, 0, 0, false},
};
// clang-format on

}  // namespace

// A linear scan that returns a pointer into the static table, or null for an unknown tag. With
// null, processImages binds only the width and no split value.
const LayerTypeInfo* findLayerType(int32_t type) {
    for (const LayerTypeInfo& info : kTypes)
        if (info.type == type) return &info;
    return nullptr;
}

// validityNodes uses this to mark these three types as reading no inputs. A zero layer still
// passes through processImages, which binds image 0 as its input buffer.
bool readsNoInputs(int32_t type) {
    return type == fourcc("none") || type == fourcc("zero") || type == fourcc("inpu");
}
