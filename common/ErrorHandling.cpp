/*
 * Builds the text a ReportingGuard logs when a step fails and hands it to LogError: either the
 * guard's fixed text, or a standard sentence built from the failure being handled (rt::Err()), the
 * procedure and the container.
 */
#include "common/ErrorHandling.h"

#include "common/ErrorFile.h"

ReportingGuard::ReportingGuard(const char* procedure, Container kind, const char* container, bool prefixed)
    : procedure_(procedure), container_(container), kind_(kind), prefixed_(prefixed)
{
}

ReportingGuard ReportingGuard::WithText(QByteArray fixedText)
{
    ReportingGuard g;
    g.fixedText_ = std::move(fixedText);
    return g;
}

QByteArray ContainerKindText(Container kind)
{
    switch (kind) {
    case Container::Form: return "Form";
    case Container::Module: return "Module";
    case Container::ClassModule: return "Class Module";
    }
    // Reached only for a value outside the three enumerators, such as one cast from an integer.
    return "Module";
}

QByteArray ReportingGuard::Text() const
{
    if (!fixedText_.isEmpty())
        return fixedText_;
    const rt::HandledError& e = rt::Err();
    QByteArray text = "Error " + QByteArray::number(e.number) + " (" + e.description + ") in procedure " + procedure_
        + " of " + ContainerKindText(kind_) + " " + container_;
    return prefixed_ ? QByteArray(procedure_) + text : text;
}

void ReportingGuard::report() const { LogError(Text()); }
