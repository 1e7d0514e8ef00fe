// The network options of the client interface.
// One row each in table order: code, name, parameter kind, parameter text, flags, defaultFor, help
// text. Where two rows share a code the later one is kept.
#pragma once

// clang-format off
#define QVN_NETWORK_OPTION_ROWS(OPTION) \
	OPTION(10, LOCAL_ADDRESS, String, "(String) IP:PORT", OptionFlag::None, -1, "Deprecated") \
	OPTION(20, CLUSTER_FILE, String, "(String) path to cluster file", OptionFlag::None, -1, "Deprecated") \
	OPTION(30, TRACE_ENABLE, String, "(String) path to output directory (or NULL for current working directory)", OptionFlag::None, -1, "Enables trace output to a file in a directory of the clients choosing") \
	OPTION(31, TRACE_ROLL_SIZE, Int, "(Int) max size of a single trace output file", OptionFlag::None, -1, "Sets the maximum size in bytes of a single trace output file. This value should be in the range ``[0, INT64_MAX]``. If the value is set to 0, there is no limit on individual file size. The default is a maximum size of 10,485,760 bytes.") \
	OPTION(32, TRACE_MAX_LOGS_SIZE, Int, "(Int) max total size of trace files", OptionFlag::None, -1, "Sets the maximum size of all the trace output files put together. This value should be in the range ``[0, INT64_MAX]``. If the value is set to 0, there is no limit on the total size of the files. The default is a maximum size of 104,857,600 bytes. If the default roll size is used, this means that a maximum of 10 trace files will be written at a time.") \
	OPTION(33, TRACE_LOG_GROUP, String, "(String) value of the LogGroup attribute", OptionFlag::None, -1, "Sets the 'LogGroup' attribute with the specified value for all events in the trace output files. The default log group is 'default'.") \
	OPTION(34, TRACE_FORMAT, String, "(String) Format of trace files", OptionFlag::None, -1, "Select the format of the log files. xml (the default) and json are supported.") \
	OPTION(35, TRACE_CLOCK_SOURCE, String, "(String) Trace clock source", OptionFlag::None, -1, "Select clock source for trace files. now (the default) or realtime are supported.") \
	OPTION(36, TRACE_FILE_IDENTIFIER, String, "(String) The identifier that will be part of all trace file names", OptionFlag::None, -1, "Once provided, this string will be used to replace the port/PID in the log file names.") \
	OPTION(37, TRACE_SHARE_AMONG_CLIENT_THREADS, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Use the same base trace file name for all client threads as it did before version 7.2. The current default behavior is to use distinct trace file names for client threads by including their version and thread index.") \
	OPTION(38, TRACE_INITIALIZE_ON_SETUP, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Initialize trace files on network setup, determine the local IP later. Otherwise tracing is initialized when opening the first database.") \
	OPTION(39, TRACE_PARTIAL_FILE_SUFFIX, String, "(String) Append this suffix to partially written log files. When a log file is complete, it is renamed to remove the suffix. No separator is added between the file and the suffix. If you want to add a file extension, you should include the separator - e.g. '.tmp' instead of 'tmp' to add the 'tmp' extension.", OptionFlag::None, -1, "Set file suffix for partially written log files.") \
	OPTION(40, KNOB, String, "(String) knob_name=knob_value", OptionFlag::None, -1, "Set internal tuning or debugging knobs") \
	OPTION(41, TLS_PLUGIN, String, "(String) file path or linker-resolved name", OptionFlag::None, -1, "Deprecated") \
	OPTION(42, TLS_CERT_BYTES, Bytes, "(Bytes) certificates", OptionFlag::None, -1, "Set the certificate chain") \
	OPTION(43, TLS_CERT_PATH, String, "(String) file path", OptionFlag::None, -1, "Set the file from which to load the certificate chain") \
	OPTION(45, TLS_KEY_BYTES, Bytes, "(Bytes) key", OptionFlag::None, -1, "Set the private key corresponding to your own certificate") \
	OPTION(46, TLS_KEY_PATH, String, "(String) file path", OptionFlag::None, -1, "Set the file from which to load the private key corresponding to your own certificate") \
	OPTION(47, TLS_VERIFY_PEERS, Bytes, "(Bytes) verification pattern", OptionFlag::None, -1, "Set the peer certificate field verification criteria") \
	OPTION(48, BUGGIFY_ENABLE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "") \
	OPTION(49, BUGGIFY_DISABLE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "") \
	OPTION(50, BUGGIFY_SECTION_ACTIVATED_PROBABILITY, Int, "(Int) probability expressed as a percentage between 0 and 100", OptionFlag::None, -1, "Set the probability of a BUGGIFY section being active for the current execution.  Only applies to code paths first traversed AFTER this option is changed.") \
	OPTION(51, BUGGIFY_SECTION_FIRED_PROBABILITY, Int, "(Int) probability expressed as a percentage between 0 and 100", OptionFlag::None, -1, "Set the probability of an active BUGGIFY section being fired") \
	OPTION(52, TLS_CA_BYTES, Bytes, "(Bytes) ca bundle", OptionFlag::None, -1, "Set the ca bundle") \
	OPTION(53, TLS_CA_PATH, String, "(String) file path", OptionFlag::None, -1, "Set the file from which to load the certificate authority bundle") \
	OPTION(54, TLS_PASSWORD, String, "(String) key passphrase", OptionFlag::None, -1, "Set the passphrase for encrypted private key. Password should be set before setting the key for the password to be used.") \
	OPTION(60, DISABLE_MULTI_VERSION_CLIENT_API, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Disables the multi-version client API and instead uses the local client directly. Must be set before setting up the network.") \
	OPTION(61, CALLBACKS_ON_EXTERNAL_THREADS, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "If set, callbacks from external client libraries can be called from threads created by the Quorvane client library. Otherwise, callbacks will be called from either the thread used to add the callback or the network thread. Setting this option can improve performance when connected using an external client, but may not be safe to use in all environments. Must be set before setting up the network. WARNING: This feature is considered experimental at this time.") \
	OPTION(62, EXTERNAL_CLIENT_LIBRARY, String, "(String) path to client library", OptionFlag::None, -1, "Adds an external client library for use by the multi-version client API. Must be set before setting up the network.") \
	OPTION(63, EXTERNAL_CLIENT_DIRECTORY, String, "(String) path to directory containing client libraries", OptionFlag::None, -1, "Searches the specified path for dynamic libraries and adds them to the list of client libraries for use by the multi-version client API. Must be set before setting up the network.") \
	OPTION(64, DISABLE_LOCAL_CLIENT, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Prevents connections through the local client, allowing only connections through externally loaded client libraries.") \
	OPTION(65, CLIENT_THREADS_PER_VERSION, Int, "(Int) Number of client threads to be spawned.  Each cluster will be serviced by a single client thread.", OptionFlag::None, -1, "Spawns multiple worker threads for each version of the client that is loaded.  Setting this to a number greater than one implies disable_local_client.") \
	OPTION(66, FUTURE_VERSION_CLIENT_LIBRARY, String, "(String) path to client library", OptionFlag::None, -1, "Adds an external client library to be used with a future version protocol. This option can be used testing purposes only!") \
	OPTION(67, RETAIN_CLIENT_LIBRARY_COPIES, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Retain temporary external client library copies that are created for enabling multi-threading.") \
	OPTION(68, IGNORE_EXTERNAL_CLIENT_FAILURES, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Ignore the failure to initialize some of the external clients") \
	OPTION(69, FAIL_INCOMPATIBLE_CLIENT, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Fail with an error if there is no client matching the server version the client is connecting to") \
	OPTION(70, DISABLE_CLIENT_STATISTICS_LOGGING, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Disables logging of client statistics, such as sampled transaction activity.") \
	OPTION(71, ENABLE_SLOW_TASK_PROFILING, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Deprecated") \
	OPTION(71, ENABLE_RUN_LOOP_PROFILING, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Enables debugging feature to perform run loop profiling. Requires trace logging to be enabled. WARNING: this feature is not recommended for use in production.") \
	OPTION(72, DISABLE_CLIENT_BYPASS, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Prevents the multi-version client API from being disabled, even if no external clients are configured. This option is required to use GRV caching.") \
	OPTION(80, CLIENT_BUGGIFY_ENABLE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Enable client buggify - will make requests randomly fail (intended for client testing)") \
	OPTION(81, CLIENT_BUGGIFY_DISABLE, None, NO_PARAMETER_TEXT, OptionFlag::None, -1, "Disable client buggify") \
	OPTION(82, CLIENT_BUGGIFY_SECTION_ACTIVATED_PROBABILITY, Int, "(Int) probability expressed as a percentage between 0 and 100", OptionFlag::None, -1, "Set the probability of a CLIENT_BUGGIFY section being active for the current execution.") \
	OPTION(83, CLIENT_BUGGIFY_SECTION_FIRED_PROBABILITY, Int, "(Int) probability expressed as a percentage between 0 and 100", OptionFlag::None, -1, "Set the probability of an active CLIENT_BUGGIFY section being fired. A section will only fire if it was activated") \
	OPTION(90, DISTRIBUTED_CLIENT_TRACER, String, "(String) Distributed tracer type. Choose from none, log_file, or network_lossy", OptionFlag::None, -1, "Set a tracer to run on the client. Should be set to the same value as the tracer set on the server.") \
	OPTION(91, CLIENT_TMP_DIR, String, "(String) Client directory for temporary files. ", OptionFlag::None, -1, "Sets the directory for storing temporary files created by QVN client, such as temporary copies of client libraries. Defaults to /tmp") \
	OPTION(1000, SUPPORTED_CLIENT_VERSIONS, String, "(String) [release version],[source version],[protocol version];...", OptionFlag::Hidden, -1, "This option is set automatically to communicate the list of supported clients to the active client.") \
	OPTION(1001, EXTERNAL_CLIENT, None, NO_PARAMETER_TEXT, OptionFlag::Hidden, -1, "This option is set automatically on all clients loaded externally using the multi-version API.") \
	OPTION(1002, EXTERNAL_CLIENT_TRANSPORT_ID, Int, "(Int) Transport ID for the child connection", OptionFlag::Hidden, -1, "This option tells a child on a multiversion client what transport ID to use.")
// clang-format on
