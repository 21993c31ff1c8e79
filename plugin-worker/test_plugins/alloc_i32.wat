;; Imports "alloc" with a 32-bit signature the runtime does not provide.
(module
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i32) (result i32)))
  (func (export "quobi_run") (result i32)
    (drop (call $alloc (i32.const 1)))
    (i32.const 0)))
