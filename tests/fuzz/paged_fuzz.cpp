// One page of a paged server listing.
#include "bitbucket/client/paged.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto page = bitbucket::client::decodePage(fuzzsupport::text(data, size), "/rest/api/1.0/admin/groups");
    if (page && page->nextPageStart && page->start) (void)(*page->nextPageStart <= *page->start);
    return 0;
}
