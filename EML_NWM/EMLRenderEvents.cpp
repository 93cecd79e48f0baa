/*
 * Returns the single shared signal object, created on first use.
 */
#include "EML_NWM/EMLRenderEvents.h"

EMLRenderEvents& RenderEvents()
{
    static EMLRenderEvents events;
    return events;
}
