// The storage fixture's run: the block store's run with internal storage cleared (all ten
// slots empty, a new string pool), for the tests of storage and of everything built on it.
#pragma once

#include "storage/is.h"
#include "store_support.h"

class StorageRun : public StoreRun {
  public:
    explicit StorageRun(unsigned paragraphs = 0) : StoreRun(paragraphs) { is_reset(); }
};
