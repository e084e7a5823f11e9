// Storable's image files (image_file.cpp): the native subs with which the
// script half opens, completes and drops the file a store writes.
#ifndef ZARN_STORABLE_IMAGE_FILE_H
#define ZARN_STORABLE_IMAGE_FILE_H

#include <cstddef>

// The first bytes of every image file.
constexpr char IMAGE_FILE_MAGIC[] = "zrb0";
constexpr size_t IMAGE_FILE_MAGIC_LEN = sizeof IMAGE_FILE_MAGIC - 1;

// Installs Storable::_image_open, _image_commit and _image_drop.
void install_image_file_subs();

#endif
