#pragma once
// The host's filter plug-in interface as this project uses it: the records and
// callback tables a host hands to a filter's entry, and the constants that go
// with them. Written for our own stand-in host; it carries only the members our
// plug-ins and host use and is not binary-compatible with any other host.
#include <cstddef>
#include <cstdint>

using int16 = int16_t;
using int32 = int32_t;
using int64 = int64_t;
using uint8 = uint8_t;
using uint32 = uint32_t;
using Boolean = uint8_t;
using OSErr = int16_t;
using SPErr = int32_t;
using Ptr = char*;
using Handle = char**;

// Four-character codes as the host spells them: the first character in the
// highest byte. Built from the bytes, never from a multi-character literal.
constexpr uint32 hostFourCC(const char (&s)[5]) {
    return (static_cast<uint32>(static_cast<unsigned char>(s[0])) << 24) |
           (static_cast<uint32>(static_cast<unsigned char>(s[1])) << 16) |
           (static_cast<uint32>(static_cast<unsigned char>(s[2])) << 8) |
           static_cast<uint32>(static_cast<unsigned char>(s[3]));
}

// ---- Selectors of the entry ----
enum : int16 {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

// ---- Result codes ----
enum : int16 {
    noErr = 0,
    errAdvanceOrException = -1,
    filterRunFailed = -23,
    memFullErr = -108,
    userCanceledErr = -128,
    paramErr = -50,
    errWrongDescriptorType = -1703,
    errMissingParameter = -1715,
    errPlugInHostInsufficient = -30900,
};

// ---- Image modes of the filter record ----
enum : int16 {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeCMYK64 = 12,
};

// ---- Play info of the descriptor parameters ----
enum : int32 {
    plugInDialogDontDisplay = 0,
    plugInDialogDisplay = 1,
    plugInDialogSilent = 2,
};

// Rectangles: the classic exchange uses 16-bit edges, channel ports 32-bit.
struct Rect {
    int16 top, left, bottom, right;
};
struct VRect {
    int32 top, left, bottom, right;
};

// ---- Handle procedures ----
struct HandleProcs {
    Handle (*newProc)(int32 size);
    void (*disposeProc)(Handle h);
    int32 (*getSizeProc)(Handle h);
    OSErr (*setSizeProc)(Handle h, int32 newSize);
    Ptr (*lockProc)(Handle h, Boolean moveHigh);
    void (*unlockProc)(Handle h);
};

// ---- Basic suite: the door to every other suite ----
struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, int32 version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32 version);
};

// ---- Channels of the document ----
struct ChannelReadPortRecord;
struct ChannelWritePortRecord;
using ChannelReadPort = ChannelReadPortRecord*;
using ChannelWritePort = ChannelWritePortRecord*;

struct ReadChannelDesc {
    ReadChannelDesc* next;
    ChannelReadPort port;
    VRect bounds;        // the plug-in sets the area it reads or writes
    int32 depth;         // bits per sample: 8, 16 or 32
    ChannelWritePort writePort;  // null when the channel cannot be written
    const char* name;
};

struct ReadImageDocumentDesc {
    int32 depth;
    VRect bounds;
    ReadChannelDesc* targetCompositeChannels;
    ReadChannelDesc* targetTransparency;
    ReadChannelDesc* targetLayerMask;
    ReadChannelDesc* selection;
    ReadChannelDesc* alphaChannels;
    const void* iCCprofileData;
    uint32 iCCprofileSize;
};

// Memory handed to the channel ports: a plane of samples, rowBits apart.
struct PixelMemoryDesc {
    void* data;
    int64 rowBits;
    int32 colBits;
    int32 bitOffset;
    int32 depth;
};

constexpr const char* kChannelPortsSuiteName = "Photoshop ChannelPorts Suite for Plug-ins";
constexpr int32 kChannelPortsSuiteVersion3 = 3;
struct ChannelPortsSuite3 {
    SPErr (*ReadPixelsFromLevel)(ChannelReadPort port, int32 level, const VRect* rect,
                                 const PixelMemoryDesc* destination);
    SPErr (*WritePixelsToBaseLevel)(ChannelWritePort port, const VRect* rect,
                                    const PixelMemoryDesc* source);
    SPErr (*CanRead)(ChannelReadPort port, Boolean* canRead);
    SPErr (*CanWrite)(ChannelWritePort port, Boolean* canWrite);
};

constexpr const char* kBufferSuiteName = "Photoshop Buffer Suite for Plug-ins";
constexpr int32 kBufferSuiteVersion2 = 2;
struct BufferSuite2 {
    // A buffer of at least minimumSize bytes; with requestedSize, as close to
    // that size as the host can give (the size given is written back). Null
    // when the host has no memory.
    Ptr (*New)(size_t* requestedSize, size_t minimumSize);
    void (*Dispose)(Ptr* buffer);  // frees and clears the pointer
};

// ---- Scripting descriptors ----
using DescriptorKeyID = uint32;
using DescType = uint32;
using PIDescriptorHandle = Handle;
struct PIOpaqueReadDescriptor;
struct PIOpaqueWriteDescriptor;
using PIReadDescriptor = PIOpaqueReadDescriptor*;
using PIWriteDescriptor = PIOpaqueWriteDescriptor*;

constexpr DescType typeInteger = hostFourCC("long");
constexpr DescType typeBoolean = hostFourCC("bool");
constexpr DescType typeFloat = hostFourCC("doub");

struct ReadDescriptorProcs {
    // keys: a zero-terminated list of keys the caller requires, or null.
    PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle descriptor, const DescriptorKeyID* keys);
    OSErr (*closeReadDescriptorProc)(PIReadDescriptor reader);
    Boolean (*getKeyProc)(PIReadDescriptor reader, DescriptorKeyID* key, DescType* type, int32* flags);
    OSErr (*getIntegerProc)(PIReadDescriptor reader, int32* value);
    OSErr (*getBooleanProc)(PIReadDescriptor reader, Boolean* value);
    OSErr (*getFloatProc)(PIReadDescriptor reader, double* value);
};

struct WriteDescriptorProcs {
    PIWriteDescriptor (*openWriteDescriptorProc)();
    OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor writer, PIDescriptorHandle* newDescriptor);
    OSErr (*putIntegerProc)(PIWriteDescriptor writer, DescriptorKeyID key, int32 value);
    OSErr (*putFloatProc)(PIWriteDescriptor writer, DescriptorKeyID key, const double* value);
    OSErr (*putBooleanProc)(PIWriteDescriptor writer, DescriptorKeyID key, Boolean value);
};

struct PIDescriptorParameters {
    int32 playInfo;    // plugInDialogDontDisplay, plugInDialogDisplay or plugInDialogSilent
    int32 recordInfo;
    PIDescriptorHandle descriptor;  // read at start; replaced by the one written at finish
    ReadDescriptorProcs* readDescriptorProcs;
    WriteDescriptorProcs* writeDescriptorProcs;
};

// ---- The filter record and the about record ----
using TestAbortProc = Boolean (*)();
using ProgressProc = void (*)(int32 done, int32 total);
using AdvanceStateProc = OSErr (*)();

constexpr uint32 kHostSigAffP = hostFourCC("AffP");

struct FilterRecord {
    Handle parameters;
    uint32 hostSig;
    int16 imageMode;
    int16 planes;  // planes of the classic exchange, transparency included

    // Classic exchange: the plug-in names a rectangle and a plane range, calls
    // advanceState, and the host fills inData / provides outData and maskData.
    Rect inRect;
    int16 inLoPlane, inHiPlane;
    void* inData;
    int32 inRowBytes;
    Rect outRect;
    int16 outLoPlane, outHiPlane;
    void* outData;
    int32 outRowBytes;
    Boolean haveMask;
    Rect maskRect;
    void* maskData;
    int32 maskRowBytes;
    AdvanceStateProc advanceState;

    TestAbortProc abortProc;
    ProgressProc progressProc;
    HandleProcs* handleProcs;
    ReadImageDocumentDesc* documentInfo;
    SPBasicSuite* sSPBasic;
    PIDescriptorParameters* descriptorParameters;
};

struct AboutRecord {
    SPBasicSuite* sSPBasic;
};

// The entry every filter exports.
extern "C" {
using PluginEntryProc = void (*)(int16 selector, void* parameterBlock, intptr_t* data, int16* result);
}
