#include "host/cli_parser.h"

#include <memory>
#include <utility>

#include "common/cliparams.h"
#include "common/names.h"

namespace {

constexpr int kFactoryVersion = 1;

using ParserFactory = pugg::IFactory<ICliParser, pugg::Kernel&>;

// The factory the kernel owns; it owns the one parser that getInstance hands out.
class CommandLineParserFactory : public ParserFactory {
  public:
    explicit CommandLineParserFactory(std::vector<OptionSpec> options)
        : ParserFactory(NameCliParser, kFactoryVersion),
          options_(options),
          instance_(std::move(options)) {}

    // The factory keeps no pointer to a parser made here, unlike the shared one that getInstance
    // answers.
    ICliParser* create(pugg::Kernel&) override { return new CommandLineParser(options_); }
    ICliParser* getInstance(pugg::Kernel&) override { return &instance_; }

  private:
    // Must stay declared before instance_: members are initialized in this order, so the list is
    // copied here before the constructor moves it into instance_.
    std::vector<OptionSpec> options_;
    CommandLineParser instance_;
};

}  // namespace

std::vector<OptionSpec> hostOptions() {
    return {
        {CLI_TARGET, true},         {CLI_ALGO, true},     {CLI_FILE, true},
        {CLI_ADDRESS, true},        {CLI_SIZE, true},     {CLI_BINARY, false},
        {CLI_INTERFACE, true},      {CLI_PARAMS, true},   {CLI_VERSION, false},
        {CLI_HELP, false},          {CLI_SECURED, false}, {CLI_NOACK, false},
        {CLI_NOVERIFY, false},      {CLI_XOSC, false},    {CLI_GENERIC, false},
        {CLI_BOOTSTRAP_FILE, true}, {CLI_PING, false},    {CLI_DCD, false},
    };
}

CommandLineParser::CommandLineParser(std::vector<OptionSpec> options)
    : options_(std::move(options)) {}

const OptionSpec* CommandLineParser::find(const std::string& word) const {
    // A lone "-" names no option, so Parse reports it as unknown.
    if (word.size() < 2 || word[0] != '-') {
        return nullptr;
    }
    for (const OptionSpec& option : options_) {
        // Compares everything after the dash with the whole key, so "-fgeneric" does not match the
        // key "f".
        if (word.compare(1, std::string::npos, option.key) == 0) {
            return &option;
        }
    }
    return nullptr;
}

bool CommandLineParser::fail(std::string message) {
    given_.clear();
    error_ = std::move(message);
    return false;
}

bool CommandLineParser::Parse(int argc, const char* const argv[]) {
    given_.clear();
    error_.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.empty() || word[0] != '-') {
            return fail("unexpected word '" + word + "'");
        }
        const OptionSpec* option = find(word);
        if (option == nullptr) {
            return fail("unknown option " + word);
        }
        std::string value;
        if (option->takesValue) {
            if (i + 1 >= argc || find(argv[i + 1]) != nullptr) {
                return fail("option " + word + " needs a value");
            }
            value = argv[++i];
        }
        const auto earlier = given_.find(option->key);
        if (option->repeats && earlier != given_.end()) {
            earlier->second += '\0' + value;
        } else {
            given_[option->key] = std::move(value);
        }
    }
    return true;
}

std::vector<std::string> valuesOf(const std::string& value, bool given) {
    std::vector<std::string> values;
    if (!given) {
        return values;
    }
    size_t start = 0;
    for (size_t end; (end = value.find('\0', start)) != std::string::npos; start = end + 1) {
        values.push_back(value.substr(start, end - start));
    }
    values.push_back(value.substr(start));
    return values;
}

bool CommandLineParser::IsOptionSet(std::string key) {
    return given_.count(key) != 0;
}

std::string CommandLineParser::Error() const {
    return error_;
}

std::string CommandLineParser::GetOptionValue(std::string key) {
    auto found = given_.find(key);
    return found == given_.end() ? std::string() : found->second;
}

ICliParser* addCommandLineParser(pugg::Kernel& kernel, std::vector<OptionSpec> options) {
    // The answer may be ignored: false means that the server exists already, and it then keeps its
    // own minimum version.
    kernel.add_server(NameServerCliParser, 0);
    auto factory = std::make_unique<CommandLineParserFactory>(std::move(options));
    // Ownership passes to the kernel only once it has accepted the factory; on refusal the
    // unique_ptr deletes it.
    if (!kernel.add_driver(factory.get())) {
        return nullptr;
    }
    return factory.release()->getInstance(kernel);
}
