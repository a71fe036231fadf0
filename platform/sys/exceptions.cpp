#include "platform/sys/exceptions.h"
