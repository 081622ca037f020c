#pragma once
// Planted: the protocol reaches up into the chat engine.
#include "chat/engine.h"
