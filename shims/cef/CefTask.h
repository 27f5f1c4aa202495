#pragma once

#include "shims/cef/CefRefPtr.h"
#include "shims/cef/CefTypes.h"

#include <cstdint>
#include <functional>

// Work posted to one of the framework's threads. A posted task never runs inside the call that posts
// it: the UI thread's tasks run when the main thread pumps its run loop (RunLoop::main()), in the
// order they were posted; a delayed task joins that order once its delay has passed.
class CefTask : public CefBaseRefCounted
{
public:
    virtual void Execute() = 0;
};

// A task that runs a closure (the closure and what it holds go with the task).
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

// Answers false, and drops the task, when that thread does not exist (TID_IO exists between
// CefInitialize and CefShutdown; the UI thread always).
bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task);
bool CefPostTask(CefThreadId threadId, std::function<void()> closure);
bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delayMs);
bool CefPostDelayedTask(CefThreadId threadId, std::function<void()> closure, std::int64_t delayMs);
// Whether the calling thread is that thread. The UI thread is the process's main thread; in-process,
// the renderer's main thread is the same thread.
bool CefCurrentlyOn(CefThreadId threadId);
