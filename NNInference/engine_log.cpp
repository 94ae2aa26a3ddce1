#include "engine_log.h"

#include <ctime>
#include <iostream>
#include <mutex>

#include "file_writing.h"
#include "paths.h"

namespace {

// The shared texts of every engine in the process. Engines normally run one
// operation at a time, but two plug-in instances may not: one lock keeps the
// texts whole.
struct EngineTexts {
    std::mutex lock;
    std::string oclErrorLog;
    std::string oclErrorPrefix = "GPU ";
    std::string prefix;
    std::string modelLogicErrorMessage;
};

EngineTexts& texts() {
    static EngineTexts* t = new EngineTexts();  // never destroyed: reporters may run during exit
    return *t;
}

const char* const kErrorNames[64] = {
    "CL_SUCCESS",
    "CL_DEVICE_NOT_FOUND",
    "CL_DEVICE_NOT_AVAILABLE",
    "CL_COMPILER_NOT_AVAILABLE",
    "CL_MEM_OBJECT_ALLOCATION_FAILURE",
    "CL_OUT_OF_RESOURCES",
    "CL_OUT_OF_HOST_MEMORY",
    "CL_PROFILING_INFO_NOT_AVAILABLE",
    "CL_MEM_COPY_OVERLAP",
    "CL_IMAGE_FORMAT_MISMATCH",
    "CL_IMAGE_FORMAT_NOT_SUPPORTED",
    "CL_BUILD_PROGRAM_FAILURE",
    "CL_MAP_FAILURE",
    "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "", "",
    "CL_INVALID_VALUE",
    "CL_INVALID_DEVICE_TYPE",
    "CL_INVALID_PLATFORM",
    "CL_INVALID_DEVICE",
    "CL_INVALID_CONTEXT",
    "CL_INVALID_QUEUE_PROPERTIES",
    "CL_INVALID_COMMAND_QUEUE",
    "CL_INVALID_HOST_PTR",
    "CL_INVALID_MEM_OBJECT",
    "CL_INVALID_IMAGE_FORMAT_DESCRIPTOR",
    "CL_INVALID_IMAGE_SIZE",
    "CL_INVALID_SAMPLER",
    "CL_INVALID_BINARY",
    "CL_INVALID_BUILD_OPTIONS",
    "CL_INVALID_PROGRAM",
    "CL_INVALID_PROGRAM_EXECUTABLE",
    "CL_INVALID_KERNEL_NAME",
    "CL_INVALID_KERNEL_DEFINITION",
    "CL_INVALID_KERNEL",
    "CL_INVALID_ARG_INDEX",
    "CL_INVALID_ARG_VALUE",
    "CL_INVALID_ARG_SIZE",
    "CL_INVALID_KERNEL_ARGS",
    "CL_INVALID_WORK_DIMENSION",
    "CL_INVALID_WORK_GROUP_SIZE",
    "CL_INVALID_WORK_ITEM_SIZE",
    "CL_INVALID_GLOBAL_OFFSET",
    "CL_INVALID_EVENT_WAIT_LIST",
    "CL_INVALID_EVENT",
    "CL_INVALID_OPERATION",
    "CL_INVALID_GL_OBJECT",
    "CL_INVALID_BUFFER_SIZE",
    "CL_INVALID_MIP_LEVEL",
    "CL_INVALID_GLOBAL_WORK_SIZE",
};

}  // namespace

const char* const kEngineLogName = "tessaron.log";
std::atomic<unsigned char> globalLogging{0};
std::atomic<ErrorReporter> errorCallback{&OCLConsoleMessage};

const char* oclErrorString(int code) {
    if (code > 0 || code < -63) return "Unspecified Error";
    return kErrorNames[-code];
}

std::string logEntry(const std::tm& local, const std::string& text) {
    return std::to_string(local.tm_year + 1900) + "-" + std::to_string(local.tm_mon + 1) + "-" +
           std::to_string(local.tm_mday) + " " + std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) +
           ":" + std::to_string(local.tm_sec) + " " + text + "\n\n";
}

void addLineToTempLog(const std::string& logName, const std::string& text) {
    std::string folder = platform::privateTempFolder();
    if (folder.empty() || logName.empty() || logName.find('/') != std::string::npos) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local)) return;
    platform::appendToOwnedFile(folder + logName, logEntry(local, text));
}

void engineLog(const std::string& text) {
    if (globalLogging.load() == 1) addLineToTempLog(kEngineLogName, text);
}

void __oclCheckErrorEX(int code, int expected, void (*cleanup)(int), const char* sourceFile, int line,
                       const std::string& extra) {
    if (code == expected) return;
    int reported = code == 0 ? -9999 : code;
    const char* name = oclErrorString(reported);
    std::string message = "!!! Error # " + std::to_string(reported) + " (" + name + ") at line " +
                          std::to_string(line) + " , in file " + (sourceFile ? sourceFile : "") + " !!!\n\n" +
                          extra + "\n\n";
    engineLog(message);
    {
        EngineTexts& t = texts();
        std::lock_guard<std::mutex> guard(t.lock);
        if (t.oclErrorLog.empty()) {
            t.oclErrorLog = t.oclErrorPrefix;
            t.prefix = t.oclErrorPrefix;
        }
        t.oclErrorLog += message;
    }
    if (cleanup) cleanup(reported);
}

void NNreportError(const std::string& message) {
    EngineTexts& t = texts();
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.prefix == t.oclErrorPrefix) t.oclErrorPrefix.clear();
    if (!t.oclErrorPrefix.empty()) t.oclErrorLog += t.oclErrorPrefix + "\n";
    t.oclErrorLog += message + "\n";
    t.prefix = t.oclErrorPrefix;
}

void OCLConsoleMessage(std::string message) {
    std::string log;
    {
        EngineTexts& t = texts();
        std::lock_guard<std::mutex> guard(t.lock);
        log.swap(t.oclErrorLog);
    }
    std::cout << message << std::endl;
    std::cout << log << std::endl;
    int ignored = 0;
    std::cin >> ignored;
}

void collectErrorMessage(std::string message) {
    if (message.empty()) return;
    if (message.back() == '\n') message += "\n";
    EngineTexts& t = texts();
    std::lock_guard<std::mutex> guard(t.lock);
    t.modelLogicErrorMessage += message;
}

namespace engine_texts {

std::string errorLog() {
    std::lock_guard<std::mutex> guard(texts().lock);
    return texts().oclErrorLog;
}

void setErrorLog(const std::string& text) {
    std::lock_guard<std::mutex> guard(texts().lock);
    texts().oclErrorLog = text;
}

void appendErrorLog(const std::string& text) {
    std::lock_guard<std::mutex> guard(texts().lock);
    texts().oclErrorLog += text;
}

std::string errorPrefix() {
    std::lock_guard<std::mutex> guard(texts().lock);
    return texts().oclErrorPrefix;
}

void setErrorPrefix(const std::string& text) {
    std::lock_guard<std::mutex> guard(texts().lock);
    texts().oclErrorPrefix = text;
}

std::string collectedMessages() {
    std::lock_guard<std::mutex> guard(texts().lock);
    return texts().modelLogicErrorMessage;
}

void drain(std::string& collected, std::string& errorLog) {
    std::lock_guard<std::mutex> guard(texts().lock);
    collected.swap(texts().modelLogicErrorMessage);
    texts().modelLogicErrorMessage.clear();
    errorLog.swap(texts().oclErrorLog);
    texts().oclErrorLog.clear();
}

void resetForTesting() {
    std::lock_guard<std::mutex> guard(texts().lock);
    texts().oclErrorLog.clear();
    texts().oclErrorPrefix = "GPU ";
    texts().prefix.clear();
    texts().modelLogicErrorMessage.clear();
}

}  // namespace engine_texts
