// Short notices in the window's toast area (bottom right). Messages are shown as text, never as HTML.
import { markRaw, type Component } from 'vue';
import { toast, type ExternalToast } from 'vue-sonner';

export type ToastId = string | number;
export type ToastOptions = ExternalToast;

const defaults: ExternalToast = { duration: 3000, closeButton: false, position: 'bottom-right' };

export class ToastService {
  /** The notice shown last. */
  static currentToastId: ToastId | null = null;

  private static remember(id: ToastId): ToastId {
    ToastService.currentToastId = id;
    return id;
  }

  static success(message: string, options?: ToastOptions): ToastId {
    return ToastService.remember(toast.success(message, { ...defaults, ...options }));
  }

  static error(message: string, options?: ToastOptions): ToastId {
    return ToastService.remember(toast.error(message, { ...defaults, ...options }));
  }

  /** Stays until dismissed. */
  static loading(message: string, options?: ToastOptions): ToastId {
    return ToastService.remember(toast.loading(message, { ...defaults, duration: Infinity, ...options }));
  }

  static custom(component: Component, options?: ToastOptions): ToastId {
    return ToastService.remember(toast.custom(markRaw(component), { ...defaults, ...options }));
  }

  static dismiss(id?: ToastId): void {
    toast.dismiss(id);
  }
}
