// Loads both product bundles into this fresh process and makes the first
// instances of both products on several threads released at the same moment.
// Exit status 0 when every instance was made, 1 when one was null, 2 when a
// bundle could not be loaded.
// Usage: instances-at-once <threads per product> <library> <library>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using CreateInstance = void* (*)();
using ClearInstance = void (*)(void*);

struct Product {
    CreateInstance create = nullptr;
    ClearInstance clear = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const int threadsPerProduct = std::atoi(argv[1]);
    if (threadsPerProduct < 1) return 2;
    Product products[2];
    for (int i = 0; i < 2; ++i) {
        void* handle = dlopen(argv[2 + i], RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s\n", dlerror());
            return 2;
        }
        products[i].create = reinterpret_cast<CreateInstance>(dlsym(handle, "createInstance"));
        products[i].clear = reinterpret_cast<ClearInstance>(dlsym(handle, "clearInstance"));
        if (!products[i].create || !products[i].clear) return 2;
    }

    const int total = 2 * threadsPerProduct;
    std::vector<void*> instances(static_cast<size_t>(total), nullptr);
    std::atomic<int> waiting{total};
    std::vector<std::thread> threads;
    for (int t = 0; t < total; ++t) {
        threads.emplace_back([&, t] {
            // Every thread spins until all are ready, so the calls start together.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            instances[static_cast<size_t>(t)] = products[t % 2].create();
        });
    }
    for (std::thread& thread : threads) thread.join();

    int missing = 0;
    for (int t = 0; t < total; ++t) {
        if (!instances[static_cast<size_t>(t)]) {
            ++missing;
            std::printf("thread %d (product %d): no instance\n", t, t % 2);
        }
        products[t % 2].clear(instances[static_cast<size_t>(t)]);
    }
    return missing == 0 ? 0 : 1;
}
