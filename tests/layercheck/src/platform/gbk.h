#pragma once
// Planted: the platform uses a widget.
#include <QWidget>
