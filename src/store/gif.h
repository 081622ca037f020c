#pragma once
// A small GIF writer for the shipped animated icons (no QtGui in the core):
// frames of equal size drawn on bmp::Canvas, one global palette of at most
// 256 colours (a colour cube when the frames use more), looping for ever.
#include "store/bmp.h"

#include <QByteArray>
#include <QList>

namespace qv::gif {

// An animated GIF89a of the frames, each shown delayCs hundredths of a
// second. Empty when there are no frames or their sizes differ.
QByteArray animated(const QList<bmp::Canvas> &frames, int delayCs);

} // namespace qv::gif
