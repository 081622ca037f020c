#pragma once
// The composition owns the chat engine (allowed: a floor below).
#include "chat/engine.h"
