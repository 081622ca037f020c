#pragma once
#include "protocol/wire.h"
#include "platform/gbk.h"
