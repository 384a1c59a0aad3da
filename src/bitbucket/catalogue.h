// The catalogue of the types the provider serves. Each type registers itself
// by name from its own file, at start-up, so that adding a type touches that
// file alone:
//
//   const catalogue::Registration projectType = catalogue::resource("gitcairn_project", resourceProject);
//
// The schema-based types are made by functions that build their definition;
// the attribute-based ones (ephemeral resources among them) by their
// factories. The providers read the
// catalogue when they are built (after start-up).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "terraform/framework/provider.h"
#include "terraform/sdk/schema.h"

namespace bitbucket::catalogue {

using MakeResource = std::function<terraform::sdk::Resource()>;

struct Types {
    // Schema-based, by type name.
    std::map<std::string, MakeResource> resources;
    std::map<std::string, MakeResource> dataSources;
    // Attribute-based.
    std::vector<terraform::framework::ResourceFactory> frameworkResources;
    std::vector<terraform::framework::EphemeralResourceFactory> ephemeralResources;
    // Type names registered twice (a fault the catalogue's test looks for).
    std::vector<std::string> clashes;
};

// Everything registered.
const Types& types();

// Adds to the catalogue when constructed (at start-up, as a namespace-scope object).
class Registration {
public:
    explicit Registration(const std::function<void(Types&)>& add);
};

Registration resource(const std::string& name, MakeResource make);
Registration dataSource(const std::string& name, MakeResource make);
Registration frameworkResource(terraform::framework::ResourceFactory make);
Registration ephemeralResource(terraform::framework::EphemeralResourceFactory make);

}  // namespace bitbucket::catalogue
