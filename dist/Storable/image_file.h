// Storable's image files (image_file.cpp): the native subs with which the
// script half opens, completes and drops the file a store writes.
#ifndef ZARN_STORABLE_IMAGE_FILE_H
#define ZARN_STORABLE_IMAGE_FILE_H

// Installs Storable::_image_open, _image_commit and _image_drop.
void install_image_file_subs();

#endif
