#include "capture/npcap.h"

#include "base/environment.h"
#include "base/utf8.h"

#include <cstring>

namespace pcap {

namespace {

template <class Function>
bool bind(const SymbolLookup& lookup, const char* name, Function& slot) {
    void* address = lookup(name);
    if (address == nullptr) return false;
    slot = reinterpret_cast<Function>(address);
    return true;
}

}  // namespace

#define ZV_NPCAP_NAME(entry) #entry,
const char* const ENTRY_POINT_NAMES[ENTRY_POINT_COUNT] = {ZV_NPCAP_ENTRY_POINTS(ZV_NPCAP_NAME)};
#undef ZV_NPCAP_NAME

std::optional<NpcapApi> resolve_api(const SymbolLookup& lookup) {
    NpcapApi api{};
#define ZV_NPCAP_BIND(entry) \
    if (!bind(lookup, #entry, api.entry)) return std::nullopt;
    ZV_NPCAP_ENTRY_POINTS(ZV_NPCAP_BIND)
#undef ZV_NPCAP_BIND
    return api;
}

NpcapLoader::NpcapLoader(LibraryOpener open) : open_(std::move(open)) {}

NpcapLoader::~NpcapLoader() { delete stored_.load(); }

const NpcapApi* NpcapLoader::get() {
    if (const NpcapApi* stored = stored_.load(std::memory_order_acquire)) return stored;
    if (sys::environment_variable("ZELVIN_NO_NPCAP")) return nullptr;
    const std::optional<SymbolLookup> library = open_();
    if (!library) return nullptr;
    std::optional<NpcapApi> api = resolve_api(*library);
    if (!api) return nullptr;
    const NpcapApi* mine = new NpcapApi(*api);
    const NpcapApi* expected = nullptr;
    if (stored_.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return mine;
    delete mine;  // another thread stored its table first; that one stays
    return expected;
}

const NpcapApi* npcap() {
    static NpcapLoader loader;
    return loader.get();
}

std::string library_text(const char* text, size_t capacity) {
    if (text == nullptr) return {};
    const void* end = std::memchr(text, '\0', capacity);
    const size_t length = end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : capacity;
    return util::sanitize_utf8(std::string_view(text, length));
}

util::Result<void> set_filter(const NpcapApi& api, Handle* handle, std::string_view filter) {
    if (filter.find('\0') != std::string_view::npos) return util::make_error("filter text holds a zero byte");
    const std::string text(filter);
    BpfProgram program{};
    if (api.pcap_compile(handle, &program, text.c_str(), 1, NETMASK_UNKNOWN) != 0) {
        return util::make_error(library_text(api.pcap_geterr(handle)));
    }
    const int applied = api.pcap_setfilter(handle, &program);
    api.pcap_freecode(&program);
    if (applied != 0) return util::make_error(library_text(api.pcap_geterr(handle)));
    return {};
}

}  // namespace pcap
