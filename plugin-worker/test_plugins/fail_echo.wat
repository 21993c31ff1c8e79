;; Names its whole input as the error text and fails.
(module
  (import "quobi:plugin/v1" "input_length" (func $input_length (result i64)))
  (import "quobi:plugin/v1" "input_load_u8" (func $input_load_u8 (param i64) (result i32)))
  (import "quobi:plugin/v1" "alloc" (func $alloc (param i64) (result i64)))
  (import "quobi:plugin/v1" "store_u8" (func $store_u8 (param i64 i32)))
  (import "quobi:plugin/v1" "error_set" (func $error_set (param i64)))
  (func (export "quobi_run") (result i32)
    (local $n i64) (local $i i64) (local $block i64)
    (local.set $n (call $input_length))
    (local.set $block (call $alloc (local.get $n)))
    (block $done
      (loop $copy
        (br_if $done (i64.ge_u (local.get $i) (local.get $n)))
        (call $store_u8 (i64.add (local.get $block) (local.get $i))
                        (call $input_load_u8 (local.get $i)))
        (local.set $i (i64.add (local.get $i) (i64.const 1)))
        (br $copy)))
    (call $error_set (local.get $block))
    (i32.const 1)))
