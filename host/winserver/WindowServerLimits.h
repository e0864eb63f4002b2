#pragma once

#include <cstddef>

namespace spawn::ws {

// Bounds that keep a guest from exhausting the host.
struct WindowServerLimits {
    int max_dimension = 4096; // window width and height: 1..max_dimension
    int max_coordinate = 1 << 16; // |x|, |y| of a window's position
    int max_windows_per_process = 64;
    int max_windows = 256;
    std::size_t max_store_bytes_per_process = std::size_t(256) << 20;
    std::size_t max_store_bytes = std::size_t(1) << 30;
    // Each store is a host descriptor: current ones and replaced ones still
    // held, counted per process and in all.
    int max_stores_per_process = 128;
    int max_stores = 512;
    std::size_t max_queued_input = 4096; // input records per process; more are dropped
    int max_holds_per_store = 1 << 16;
};

} // namespace spawn::ws
