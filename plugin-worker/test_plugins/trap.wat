;; Traps on its first instruction.
(module
  (func (export "quobi_run") (result i32)
    (unreachable)))
