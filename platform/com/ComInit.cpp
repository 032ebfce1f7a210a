/*
 * Both set-up calls do nothing here and report success.
 */
#include "platform/com/ComInit.h"

namespace ComInit {

bool initialiseApartment()
{
    return true;
}

bool initialiseSecurity()
{
    return true;
}

} // namespace ComInit
