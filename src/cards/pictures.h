#pragma once
// Card and icon pictures. Only a picture's path travels ("pic\ka\ka01.bmp",
// relative to the program folder); both peers must have the same files.
// A path from a peer or from a card file is taken only when it names a
// picture file inside the installation's "pic" folder: after resolving
// "\", case, "." / ".." and links the file must lie under that folder and
// carry a picture suffix. Anything else counts as a missing picture, and no
// page or script is ever opened.
#include <QString>

namespace qv::cards {

// The full path of the picture when the path is allowed and the file
// exists; empty otherwise.
QString picturePath(const QString &relativePath);

// True for a suffix of the pictures shown: bmp, jpg, jpeg, gif, png, ico.
bool pictureSuffixAllowed(const QString &path);

// The program folder as messages show it (no trailing separator).
QString programFolderText();

} // namespace qv::cards
