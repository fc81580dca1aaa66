namespace lumbra {}
