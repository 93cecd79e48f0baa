/*
 * Hands out the program's one HostLinkEvents object, made on first use.
 */
#include "common/HostLinkEvents.h"

HostLinkEvents& HostEvents()
{
    static HostLinkEvents events;
    return events;
}
