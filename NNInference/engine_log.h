#pragma once
// The engine's process-wide error texts, the OpenCL status reporter, the
// report function for engine messages, the replaceable error callback and
// the plain-text log in the private temporary folder.
#include <atomic>
#include <ctime>
#include <string>

// The engine's log file in the private temporary folder.
extern const char* const kEngineLogName;

// Adds text to the engine log when the engine-wide switch is on.
void engineLog(const std::string& text);

// Appends "Y-M-D h:m:s text\n\n" to the file logName in the private
// temporary folder. Silently does nothing when it cannot be written.
void addLineToTempLog(const std::string& logName, const std::string& text);

// One log entry for the given local time: "Y-M-D h:m:s text\n\n", numbers
// in plain decimal without leading zeros.
std::string logEntry(const std::tm& local, const std::string& text);

// Reports an OpenCL status that differs from the expected one into oclErrorLog.
void __oclCheckErrorEX(int code, int expected, void (*cleanup)(int), const char* sourceFile, int line,
                       const std::string& extra);

// Checks an OpenCL status against CL_SUCCESS, naming the calling source and line.
#define oclCheckError(code, extra) __oclCheckErrorEX((code), 0, nullptr, __FILE__, __LINE__, (extra))

// Appends an engine message to oclErrorLog under the current heading.
void NNreportError(const std::string& message);

// The standard name of an OpenCL status in -63..0; empty for -13..-29.
const char* oclErrorString(int code);

// The engine-wide log switch (1 = on); set by the device opening, never cleared.
extern std::atomic<unsigned char> globalLogging;

using ErrorReporter = void (*)(std::string message);
// Where failures the caller must hear of are sent.
extern std::atomic<ErrorReporter> errorCallback;

// The reporters that can occupy errorCallback.
void OCLConsoleMessage(std::string message);
void collectErrorMessage(std::string message);

// Access to the shared texts. Every access holds one process-wide lock.
namespace engine_texts {
std::string errorLog();                       // oclErrorLog
void setErrorLog(const std::string& text);
void appendErrorLog(const std::string& text);
std::string errorPrefix();                    // oclErrorPrefix
void setErrorPrefix(const std::string& text);
std::string collectedMessages();              // modelLogicErrorMessage
// Returns oclErrorLog and modelLogicErrorMessage and empties both.
void drain(std::string& collected, std::string& errorLog);
// Back to the state of a freshly loaded plug-in (tests only).
void resetForTesting();
}  // namespace engine_texts
