#include "rx_internal.h"
