#pragma once
// Every name in the shared settings file, in one place. A stored key is the
// section, "_", and the setting's name (see utils_registry_mac.h). All values
// are text; integer settings hold their decimal text. Defaults belong to the
// code that reads each setting and are noted here for reference.

namespace settings {

// The file: <application-support folder>/Marolventa/Marolventa.plist.
// The folder is made by the installer, never by the plug-ins.
inline constexpr char kFolderName[] = "Marolventa";
inline constexpr char kFileName[] = "Marolventa.plist";

// Sections. The two engine sections differ only in the case of one letter
// and are distinct entries of the file; both products share them.
inline constexpr char kEngineSection[] = "TessAron";  // read by the OpenCL engine object when it is built
inline constexpr char kFacadeSection[] = "Tessaron";  // the inference facade; the engine on a device switch

// Each product keeps its editor settings under its display name.
inline constexpr char kPellaroDisplayName[] = "Marolventa Pellaro";
inline constexpr char kOrnillaDisplayName[] = "Marolventa Ornilla";

// Engine sections ("TessAron" and "Tessaron").
inline constexpr char kLogging[] = "logging";                         // "0"; engine log on only for exactly "1"
inline constexpr char kOpenCLPlatformSkip[] = "OpenCLPlatformSkip";  // integer, 0: mask of platforms to skip

// Facade section ("Tessaron") only.
inline constexpr char kTilesSplit[] = "tilessplit";  // integer, 0: count of completed tiled predictions
inline constexpr char kDevice[] = "Device";          // text: description of the engine's device

// Product sections (the display names above).
inline constexpr char kTessaronFlags[] = "tessaronFlags";             // integer, 0: OpenCL device index
inline constexpr char kDisableGpu[] = "DISABLE_GPU";                  // integer, 0
inline constexpr char kModelRevision[] = "modelrevision";             // integer, 1
inline constexpr char kOnlineModel[] = "onlinemodel";                 // integer, 1
inline constexpr char kWinMax[] = "WIN_MAX";                          // text, empty
inline constexpr char kResolution[] = "resolution";                   // integer as text, "0"
inline constexpr char kUpdateMessageTime[] = "update_message_time";   // integer as text, "0"
inline constexpr char kFaceSize[] = "faceSize";                       // text, "1"
inline constexpr char kReluIndex[] = "reluindex";                     // integer, 0
inline constexpr char kScaleFactor[] = "scaleFactor";                 // integer, 100
inline constexpr char kTextureMode[] = "textureMode";                 // text, "1"

}  // namespace settings
