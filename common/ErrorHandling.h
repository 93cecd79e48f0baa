#pragma once
// The error-handling convention: a guarded routine runs each step through a
// guard; a failing step is reported (or skipped silently) and the routine
// goes on with its next step. A failure never ends a sequence early.
#include "platform/runtime/RuntimeError.h"

#include <QByteArray>
#include <exception>
#include <new>
#include <utility>

enum class Container { Form, Module, ClassModule };

// Runs one step; on failure sets the failure being handled (rt::Err()),
// calls report, and clears it again. Returns true when the step completed.
template <typename Step, typename Report>
bool RunStep(Step&& step, Report&& report) noexcept
{
    rt::HandledError failure;
    try {
        std::forward<Step>(step)();
        return true;
    } catch (const rt::RuntimeError& e) {
        failure = {e.number(), e.description()};
    } catch (const std::bad_alloc&) {
        failure = {rt::ErrOutOfMemory, rt::DescriptionOf(rt::ErrOutOfMemory)};
    } catch (const std::exception& e) {
        failure = {rt::ErrInvalidCall, e.what()};
    }
    rt::SetErr(failure);
    try {
        report();
    } catch (...) {
        // a report that fails must not end the routine either
    }
    rt::SetErr({});
    return false;
}

// Reporting guard of one routine. The report text is the standard one,
// "Error 6 (Overflow) in procedure X of Module Y", with the routine's name
// in front of it when `prefixed`, or a fixed text of the routine's own.
// The procedure and container names are kept as given, not copied (a guard
// is made for every guarded call, and reports rarely): pass texts that
// outlive the guard, such as literals or the program profile's names.
class ReportingGuard {
public:
    ReportingGuard(const char* procedure, Container kind, const char* container, bool prefixed = false);
    static ReportingGuard WithText(QByteArray fixedText);

    template <typename Step>
    bool operator()(Step&& step) const noexcept
    {
        return RunStep(std::forward<Step>(step), [this] { report(); });
    }

    // The text this guard reports for the failure being handled.
    QByteArray Text() const;

private:
    ReportingGuard() = default;
    void report() const;
    const char* procedure_ = nullptr;
    const char* container_ = nullptr;
    QByteArray fixedText_;
    Container kind_ = Container::Module;
    bool prefixed_ = false;
};

// Silent guard: a failing step is skipped without a report.
template <typename Step>
bool SilentStep(Step&& step) noexcept
{
    return RunStep(std::forward<Step>(step), [] {});
}

QByteArray ContainerKindText(Container kind);
