// A run of the block store for the unit tests: the platform's run, and the store opened
// with its swap file in the run's directory.
#pragma once

#include "test_support.h"

// Paragraphs of an arena that holds the block store's three pools and exactly `pages`
// pages besides, so that the next page needs paging (0: no page fits at all).
unsigned arena_for_pages(int pages);

class StoreRun : public PlatformRun {
  public:
    // paragraphs 0: 512 KiB, or where the pools of this build take more than that, the
    // pools and 512 KiB besides. With open_store false the test opens the store itself.
    explicit StoreRun(unsigned paragraphs = 0, bool open_store = true);
    ~StoreRun() override;
    // Closes the block store now.
    void close_store();

  private:
    bool open_;
};
