// Log lines of the HTTP message layer: the packet library's logger, module
// LogModuleHttpLayer. Internal to the HTTP message layer.
#pragma once

#include "net/logger.h"

#define HTTP_LAYER_LOG_DEBUG(pieces) QUARLIN_NET_LOG_DEBUG(::quarlin::net::LogModuleHttpLayer, pieces)
#define HTTP_LAYER_LOG_ERROR(pieces) QUARLIN_NET_LOG_ERROR(::quarlin::net::LogModuleHttpLayer, pieces)
