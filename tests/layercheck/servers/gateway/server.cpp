// Planted: a server uses the chat engine.
#include "chat/engine.h"
