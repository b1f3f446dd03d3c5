#include "platform/unix/unix_backend.h"
