#include "bitbucket/resources/users/listings.h"

#include "bitbucket/client/client.h"
#include "bitbucket/client/escape.h"
#include "bitbucket/client/paged.h"
#include "bitbucket/api/json_record.h"

namespace bitbucket::util {

namespace {

struct PaginatedGroupsValue {
    std::string name;
    static constexpr auto jsonFields() { return std::tuple{api::field("name", &PaginatedGroupsValue::name, api::Omit::Empty)}; }
};

struct PaginatedGroupUsersValue {
    std::string name;
    std::string emailAddress;
    std::string displayName;
    bool active = false;
    static constexpr auto jsonFields() {
        return std::tuple{api::field("name", &PaginatedGroupUsersValue::name, api::Omit::Empty),
                          api::field("emailAddress", &PaginatedGroupUsersValue::emailAddress, api::Omit::Empty),
                          api::field("displayName", &PaginatedGroupUsersValue::displayName, api::Omit::Empty),
                          api::field("active", &PaginatedGroupUsersValue::active, api::Omit::Empty)};
    }
};

}  // namespace

std::expected<std::vector<std::string>, std::string> readGroups(const GitcairnProvider& provider,
                                                                const std::string& filter) {
    auto values = ::bitbucket::client::readPaged(*provider.bitbucketClient, "/rest/api/1.0/admin/groups", "filter", filter);
    if (!values) return std::unexpected(values.error());
    std::vector<std::string> names;
    names.reserve(values->size());
    for (const auto& value : *values) {
        auto group = api::decodeParsed<PaginatedGroupsValue>(value);
        if (!group) return std::unexpected(group.error());
        names.push_back(std::move(group->name));
    }
    return names;
}

std::expected<std::vector<GroupUser>, std::string> readGroupUsers(const GitcairnProvider& provider,
                                                                  const std::string& group, const std::string& filter) {
    auto values = ::bitbucket::client::readPaged(
        *provider.bitbucketClient,
        "/rest/api/1.0/admin/groups/more-members?context=" + ::bitbucket::client::escapeQueryValue(group) + "&limit=100", "filter",
        filter);
    if (!values) return std::unexpected(values.error());
    std::vector<GroupUser> users;
    users.reserve(values->size());
    for (const auto& value : *values) {
        auto member = api::decodeParsed<PaginatedGroupUsersValue>(value);
        if (!member) return std::unexpected(member.error());
        users.push_back(GroupUser{std::move(member->name), std::move(member->emailAddress),
                                  std::move(member->displayName), member->active});
    }
    return users;
}

}  // namespace bitbucket::util
