#pragma once
// The OpenCL C source texts the engine builds its programs from. The prelude
// opens every program; each other text defines one kernel named KERNEL_NAME
// and is parameterised by the shape macros the layer substitutes before the
// build. Helper functions sit under a guard macro of their own, so a program
// holding a text twice (two layers of one type) defines them once.
#include <cstddef>

// Prelude: TRUE and the activation functions the ACTIVATION macro names.
extern const char* const kernel_activations;

// Network layer kernels.
extern const char* const kernel_zero;
extern const char* const kernel_add;
extern const char* const kernel_subtract;
extern const char* const kernel_mult;
extern const char* const kernel_invert;
extern const char* const kernel_concatenate;
extern const char* const kernel_split;
extern const char* const kernel_activation_elu;
extern const char* const kernel_activation_relu;
extern const char* const kernel_activation_sigmoid;
extern const char* const kernel_activation_leakyrelu3;
extern const char* const kernel_activation_leakyrelu1;
extern const char* const kernel_linear_axplusb;
extern const char* const kernel_average_pooling;
extern const char* const kernel_average_pooling_3x3strides1;
extern const char* const kernel_average_pooling_strides1;
extern const char* const kernel_max_pooling;
extern const char* const kernel_global_average_pooling2d;
extern const char* const kernel_global_max_pooling;
extern const char* const kernel_upsampling2d;
extern const char* const kernel_upsamplingbilinear2d;
extern const char* const kernel_conv2dt;
extern const char* const kernel_point_wise_conv;
extern const char* const kernel_depthwiseconv;
extern const char* const kernel_separableconv;
extern const char* const kernel_dense;

// Filter and normalisation kernels.
extern const char* const kernel_iir_blur_horizontal;
extern const char* const kernel_iir_blur_vertical;
extern const char* const kernel_bilateral_filter;
extern const char* const kernel_median_filter;
extern const char* const kernel_median_luma_filter;
extern const char* const kernel_rgb2yuv;
extern const char* const kernel_yuv2rgb;
extern const char* const kernel_mix2;
extern const char* const kernel_saturation;
extern const char* const kernel_groupnorm;
extern const char* const kernel_matrix_vector;
extern const char* const kernel_groupnorm_step2;

// Every kernel text (the prelude excluded) with its name, for tools and tests.
struct KernelText {
    const char* name;
    const char* text;
};
extern const KernelText kernelLibrary[];
extern const size_t kernelLibrarySize;
