#include "platform/db/exceptions.h"
