#include "bitbucket/catalogue.h"

namespace bitbucket::catalogue {

namespace {
// Constructed on first use: registrations run during start-up, in any order.
Types& mutableTypes() {
    static Types types;
    return types;
}

void add(std::map<std::string, MakeResource>& into, const std::string& name, MakeResource make, Types& types) {
    if (!into.emplace(name, std::move(make)).second) types.clashes.push_back(name);
}
}  // namespace

const Types& types() { return mutableTypes(); }

Registration::Registration(const std::function<void(Types&)>& add) { add(mutableTypes()); }

Registration resource(const std::string& name, MakeResource make) {
    return Registration([&](Types& t) { add(t.resources, name, std::move(make), t); });
}

Registration dataSource(const std::string& name, MakeResource make) {
    return Registration([&](Types& t) { add(t.dataSources, name, std::move(make), t); });
}

Registration frameworkResource(terraform::framework::ResourceFactory make) {
    return Registration([&](Types& t) { t.frameworkResources.push_back(std::move(make)); });
}

Registration ephemeralResource(terraform::framework::EphemeralResourceFactory make) {
    return Registration([&](Types& t) { t.ephemeralResources.push_back(std::move(make)); });
}

}  // namespace bitbucket::catalogue
