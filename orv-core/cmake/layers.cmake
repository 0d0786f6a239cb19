# The layers of orv-core, lowest first, and the folders of src/ that form
# each. Every folder of src/ belongs to exactly one layer; a layer may use
# its own folders and those of the layers before it, never one after it.
# The build (orv-core/CMakeLists.txt) makes one static library per layer
# from this table, and cmake/check_layering.cmake holds every file to it.
set(ORV_LAYERS channel util platform config db domain mcp_client mcp_pool mcp_server cli)

# The socket-path rules that orv-hook shares with the daemon: nothing but the
# C++ and POSIX libraries, so the hook program links this layer alone.
set(ORV_LAYER_channel channel)
set(ORV_LAYER_util util)
set(ORV_LAYER_platform process net runtime sqlite ort model_hub tokenizer embed_runner)
set(ORV_LAYER_config
  project config records system_log user_time time_util cron build_identity text_gate gateway
  hosts brand process_registry stack_registry task_ledger
  graph_group mem_health)
set(ORV_LAYER_db db credential_crypto)
set(ORV_LAYER_domain
  memory memory_cache principal run_state id_resolution project_map router_log automations
  memory_bench memory_digest agents heartbeat graph_recipe inject_select
  history_recall chrome_launch memory_extraction daemon continuity api_http brain memory_flush structured
  use_ledger connection_health work_logger tool_embeddings parameter_engine mutation_dedup migrate_rules
  server_discovery router_v2 brain_loader
  worker)
# MCP connections to outside servers: the transports, the one-shot client.
set(ORV_LAYER_mcp_client mcp_client oauth_bridge)
# The pooled, handshaken connections every caller of an outside server
# takes, and the health monitor that probes them.
set(ORV_LAYER_mcp_pool connection_pool health_monitor server_install inspector_launch)
# orv's own MCP server: the request handler and transports, the qc_ tools,
# the egress audit, the local clients' records and their attachment.
set(ORV_LAYER_mcp_server mcp_server mcp_http mcp_audit mcp_clients mcp_install tool_router)
# Tool calls run side by side, and the summary of an intent run.
list(APPEND ORV_LAYER_mcp_server parallel_executor context_aggregator)
set(ORV_LAYER_cli cli)
